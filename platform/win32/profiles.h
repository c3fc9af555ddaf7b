// Profile (INI) files read once and written in one go: what the class
// library's batch INI file object (TBatchIniFile, vcl/IniFiles.h) uses on
// this side, beside the Windows profile functions of winfiles.h.
//
// Not Windows functions: on Windows the batch object calls the real profile
// functions key by key, and this header does not exist there. Every result
// here is exactly what the same sequence of GetPrivateProfileStringA and
// WritePrivateProfileStringA calls gives: the same values, and the same bytes
// in the file afterwards.
#pragma once

#include <string>
#include <vector>

#include "wintypes.h"

namespace profile {

// The whole text of the file, read once without a lock (writers replace the
// file whole, so it is one version of it). False and the Windows code (2 / 3
// for a missing file or folder) when it cannot be read.
bool ReadText(const char* fileName, std::string& text, DWORD& error);

// The value that GetPrivateProfileStringA finds for `section` and `key` in
// `text` (matched without regard to letter case, trimmed of blanks and of
// one pair of surrounding double quotes), uncut; false when there is none.
bool FindValue(const std::string& text, const char* section, const char* key, std::string& value);

// The value that GetPrivateProfileStringA gives for a missing key: the
// default without its trailing blanks (empty for nullptr).
std::string DefaultValue(const char* def);

struct KeyWrite {
  std::string Section;
  std::string Key;
  std::string Value;
};

// WritePrivateProfileStringA of every write in order, as one replacement of
// the file under one lock: the file ends byte for byte as the calls one by
// one would leave it, and is not written at all when that is the text it
// already holds. FALSE and the Windows code when the write is refused (then
// none of them is written).
BOOL WriteKeys(const char* fileName, const std::vector<KeyWrite>& writes);

}  // namespace profile
