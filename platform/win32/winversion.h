// The operating system version in the shape of GetVersionExA.
//
// Used by the exchange with the data station, which picks its transport by
// the platform id. It reports the NT platform (2) unless the environment
// variable SVD_WIN32_PLATFORM is "1", which makes it report platform 1 so
// that the broadcast transport runs. The record layout is the Windows one
// (148 bytes); callers set dwOSVersionInfoSize first.
#pragma once

#include "wintypes.h"

inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA is 148 bytes");
using LPOSVERSIONINFOA = OSVERSIONINFOA*;

// FALSE and 122 when dwOSVersionInfoSize is not 148.
BOOL GetVersionExA(LPOSVERSIONINFOA versionInformation);
