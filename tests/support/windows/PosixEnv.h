// The POSIX environment calls that the tests use, on Windows (included in
// every test source of the Windows build). They change the system's
// environment, which the code under test reads and writes through
// GetEnvironmentVariableA / SetEnvironmentVariableA, and the C run-time's
// copy of it (getenv), which on Windows follows only _putenv_s.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && std::getenv(name)) return 0;
  // _putenv_s removes a variable set to the empty text; the system keeps it.
  _putenv_s(name, value);
  return SetEnvironmentVariableA(name, value) ? 0 : -1;
}

inline int unsetenv(const char* name) {
  _putenv_s(name, "");
  return SetEnvironmentVariableA(name, nullptr) || GetLastError() == ERROR_ENVVAR_NOT_FOUND ? 0 : -1;
}

inline int clearenv() {
  std::vector<std::string> names;
  char* block = GetEnvironmentStringsA();
  for (const char* e = block; *e; e += std::strlen(e) + 1) {
    const char* eq = std::strchr(e + 1, '=');  // "=C:=..." entries start with "="
    if (eq && e[0] != '=') names.emplace_back(e, eq);
  }
  FreeEnvironmentStringsA(block);
  for (const std::string& n : names) unsetenv(n.c_str());
  return 0;
}
