// A small shared library for the INI name tests: it answers what
// GetModuleIniName gives inside a library, wherever the test placed it.
#include <cstring>
#include <string>

#include "common/WinUtl.h"
#include "win32/windows.h"

#ifdef _WIN32
#define EXPORT extern "C" __declspec(dllexport)
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

EXPORT void ProbeModuleIniName(char* buffer, size_t size) {
  std::string name = GetModuleIniName();
  std::strncpy(buffer, name.c_str(), size - 1);
  buffer[size - 1] = '\0';
}

EXPORT void ProbeModuleFileName(char* buffer, size_t size) {
  GetModuleFileNameA(GetThisModuleInstance(), buffer, static_cast<DWORD>(size));
}
