// On Windows the platform layer's Windows API is the real one: this folder
// comes first on the include path of the Windows build and gives every
// "win32/..." header of the system the real <windows.h>, plus the few names
// that the system uses and Windows lacks. Nothing of the POSIX stand-ins in
// platform/win32/ is compiled there.
//
// The names added here behave as their stand-in counterparts do; keep them
// to what the system calls.
#pragma once

#include <windows.h>

// The Windows code for a C run-time errno value (ERROR_ACCESS_DENIED for
// EACCES...), as the stand-in maps errno: the run-time library's own errors
// (a failed write to standard output) are reported with Windows codes.
DWORD ErrnoToWin32Error(int err);
