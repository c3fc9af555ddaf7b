// Dynamic libraries in the shape of the Windows API: LoadLibraryA,
// GetProcAddress and FreeLibrary over the system's dynamic loader.
//
// Used by the library-loading unit DLLUtl. Handles are the loader's own; the
// layer counts its loads per handle, so a handle that it never gave out (or
// that was freed as often as it was loaded) is refused with a Windows error
// instead of reaching the loader. A library's unit finalisations run when its
// last reference is freed.
#pragma once

#include "wintypes.h"

// The platform's extension of a shared library (Windows ".DLL").
inline constexpr const char* LibExt = ".so";

inline constexpr DWORD ERROR_DLL_INIT_FAILED = 1114;

using FARPROC = intptr_t (*)();

// Loads a library by file name. A name with a folder part is taken as a path
// (relative names from the current folder). A bare name is looked for where
// Windows looks first, the program's own folder and then the current folder,
// and the file found is loaded by its full path; the loader's own search
// (LD_LIBRARY_PATH, run paths, system folders) is never used, so a bare name
// found in neither folder fails. nullptr on failure with the last error: 126
// when the file (or a library that it needs) is not found, 193 when it is no
// loadable library of this machine, 5 when it cannot be read, 127 when a
// procedure that it imports is missing, 1114 for any other refusal.
HMODULE LoadLibraryA(LPCSTR libFileName);

// The address of the export named exactly `procName` (letter case counts);
// nullptr with 127 when there is none, with 6 for a handle not loaded.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

// Gives up one load of the library; FALSE with 6 for a handle not loaded.
BOOL FreeLibrary(HMODULE module);
