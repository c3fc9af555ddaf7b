// The class library's INI file objects.
//
// Used by the published-property settings (PropUtl) and the gateway's typed
// values. TIniFile keeps nothing in memory: every ReadString and WriteString
// is exactly one call of the Windows profile functions on the file, so two
// objects (or two processes) on one file always see each other's writes.
// Creating a TIniFile touches no file; the first write creates it.
//
// TBatchIniFile is for one walk over many keys of one file (the settings of
// a component, loaded or saved at once): it reads the file once and writes
// its keys in one go, and gives exactly the values and the file that
// TIniFile's calls one by one would give when no other process comes in
// between. Where another process does, its reads see one version of the
// file, never a mix, and its writes lose none of the other's keys.
#pragma once

#include <string>
#include <vector>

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

class TBatchIniFile : public TCustomIniFile {
 public:
  using TCustomIniFile::TCustomIniFile;
  SVD_CLASS_NAME(TBatchIniFile)
  // As TIniFile's, from the text that the first ReadString read.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) override;
  // Kept until UpdateFile (on Windows written at once).
  void WriteString(const std::string& section, const std::string& key,
                   const std::string& value) override;
  // Writes the kept keys, in their order, as one replacement of the file,
  // and nothing when the file holds that text already. Raises
  // EIniFileException "Unable to write to <file name>" when refused (none of
  // them is written then). Writes that are never handed over are dropped.
  void UpdateFile();

 private:
  bool FRead = false;
  bool FHaveText = false;
  std::string FText;
  struct KeptWrite {
    std::string Section, Key, Value;
  };
  std::vector<KeptWrite> FWrites;
};
