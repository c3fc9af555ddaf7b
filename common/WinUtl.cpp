#include "WinUtl.h"

TCharSet CharSet(std::string_view chars) {
  TCharSet set;
  for (char c : chars) set.set(static_cast<unsigned char>(c));
  return set;
}
std::string GetModuleIniName() { return {}; }
bool NextToken(const TCharSet&, std::string&, std::string&) { return false; }
bool SplitString(const TCharSet&, const std::string&, TStrings& list) { list.Clear(); return false; }
bool ForceDirs(const std::string&) { return false; }
std::string GetEnvVar(const std::string&) { return {}; }
bool SetEnvVar(const std::string&, const std::string&) { return false; }
