// TIniFile over the Windows profile functions.
#include "IniFiles.h"

#include "SysUtils.h"
#include "win32/winfiles.h"

TCustomIniFile::TCustomIniFile(std::string fileName) : FFileName(std::move(fileName)) {}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) {
  char buffer[2048];
  DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), def.c_str(), buffer,
                                     sizeof buffer, FileName().c_str());
  return std::string(buffer, n);
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
  if (!WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), FileName().c_str()))
    throw EIniFileException(Format(SysConst::SIniFileWriteError, {FileName()}));
}
