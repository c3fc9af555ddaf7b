// GetVersionExA (see winversion.h): Windows XP figures for the NT platform,
// Windows 98 SE figures for platform 1 (SVD_WIN32_PLATFORM=1).
#include "winversion.h"

#include <cstdlib>
#include <cstring>

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  // A null record, or a dwOSVersionInfoSize other than 148, gives FALSE and error 122 and leaves
  // the record untouched.
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const char* platform = std::getenv("SVD_WIN32_PLATFORM");
  // Only the exact text "1" selects platform 1; an unset variable, "0" or "1 " all report NT.
  const bool windows9x = platform && std::strcmp(platform, "1") == 0;
  // The whole field is zeroed, so nothing from earlier contents is left past the copied text.
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  if (windows9x) {
    info->dwMajorVersion = 4;
    info->dwMinorVersion = 10;
    info->dwBuildNumber = 2222;
    info->dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
    std::strcpy(info->szCSDVersion, " A");
  } else {
    info->dwMajorVersion = 5;
    info->dwMinorVersion = 1;
    info->dwBuildNumber = 2600;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::strcpy(info->szCSDVersion, "Service Pack 3");
  }
  return TRUE;
}
