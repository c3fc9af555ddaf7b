// Dynamic libraries: the real LoadLibraryA, GetProcAddress and FreeLibrary.
#pragma once

#include "wintypes.h"

// The platform's extension of a shared library, as the loader writes it.
inline constexpr const char* LibExt = ".DLL";
