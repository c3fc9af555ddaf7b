// TIniFile over the Windows profile functions; TBatchIniFile over one read
// and one write of the file where the platform layer offers them (on Windows
// it calls the profile functions key by key, which the system caches).
#include "IniFiles.h"

#include "SysUtils.h"
#include "win32/winfiles.h"
#ifndef _WIN32
#include "win32/profiles.h"
#endif

namespace {
// The longest value a read returns: a 2048-byte buffer holds 2047 characters and the terminating
// NUL.
constexpr size_t MaxProfileValue = 2047;  // what a 2048-byte buffer takes
}

TCustomIniFile::TCustomIniFile(std::string fileName) : FFileName(std::move(fileName)) {}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) {
  char buffer[MaxProfileValue + 1];
  // n counts the characters copied, without the NUL, so a longer value comes back cut to
  // MaxProfileValue characters.
  DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), def.c_str(), buffer,
                                     sizeof buffer, FileName().c_str());
  return std::string(buffer, n);
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
  // A zero result from the profile function means the write failed and raises EIniFileException.
  if (!WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), FileName().c_str()))
    throw EIniFileException(Format(SysConst::SIniFileWriteError, {FileName()}));
}

#ifdef _WIN32

std::string TBatchIniFile::ReadString(const std::string& section, const std::string& key,
                                      const std::string& def) {
  // Each call opens a fresh TIniFile, so reads and writes go straight to the file and UpdateFile
  // has nothing to flush.
  return TIniFile(FileName()).ReadString(section, key, def);
}

void TBatchIniFile::WriteString(const std::string& section, const std::string& key,
                                const std::string& value) {
  TIniFile(FileName()).WriteString(section, key, value);
}

void TBatchIniFile::UpdateFile() {}

#else

std::string TBatchIniFile::ReadString(const std::string& section, const std::string& key,
                                      const std::string& def) {
  // The file is read once, on the first ReadString; later reads use FText, which WriteString does
  // not change.
  if (!FRead) {
    DWORD error = 0;
    FHaveText = profile::ReadText(FileName().c_str(), FText, error);
    FRead = true;
  }
  std::string value;
  // A missing file, section or key gives the default.
  if (!FHaveText || !profile::FindValue(FText, section.c_str(), key.c_str(), value))
    value = profile::DefaultValue(def.c_str());
  // Cut to the same length TIniFile's buffer allows, so both classes return equal values.
  if (value.size() > MaxProfileValue) value.resize(MaxProfileValue);
  return value;
}

void TBatchIniFile::WriteString(const std::string& section, const std::string& key,
                                const std::string& value) {
  // Only queued; the file is untouched until UpdateFile.
  FWrites.push_back({section, key, value});
}

void TBatchIniFile::UpdateFile() {
  std::vector<profile::KeyWrite> writes;
  for (const KeptWrite& w : FWrites) writes.push_back({w.Section, w.Key, w.Value});
  // The queue is emptied before writing, so after a failed write the queued values are gone.
  FWrites.clear();
  if (!profile::WriteKeys(FileName().c_str(), writes))
    throw EIniFileException(Format(SysConst::SIniFileWriteError, {FileName()}));
}

#endif
