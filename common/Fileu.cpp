#include "Fileu.h"

std::string TempDir;
std::string UniqueFileName() { return {}; }
std::string AddBackslash(const std::string& folder) { return folder; }
std::string ExpandName(const std::string& name) { return name; }
