// The class library's INI file objects.
//
// Used by the published-property settings (PropUtl) and the gateway's typed
// values. TIniFile keeps nothing in memory: every ReadString and WriteString
// is exactly one call of the Windows profile functions on the file, so two
// objects (or two processes) on one file always see each other's writes.
// Creating a TIniFile touches no file; the first write creates it.
#pragma once

#include <string>

#include "System.h"

class TCustomIniFile : public TObject {
 public:
  explicit TCustomIniFile(std::string fileName);
  SVD_CLASS_NAME(TCustomIniFile)
  const std::string& FileName() const { return FFileName; }
  virtual std::string ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) = 0;
  virtual void WriteString(const std::string& section, const std::string& key,
                           const std::string& value) = 0;

 private:
  std::string FFileName;
};

class TIniFile : public TCustomIniFile {
 public:
  using TCustomIniFile::TCustomIniFile;
  SVD_CLASS_NAME(TIniFile)
  // At most 2047 characters of the value; `def` when the key is missing.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) override;
  // Raises EIniFileException "Unable to write to <file name>" when refused.
  void WriteString(const std::string& section, const std::string& key,
                   const std::string& value) override;
};
