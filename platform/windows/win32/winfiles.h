// Files, folders, path names, module file names, environment variables and
// profile files: the real API (see wintypes.h), and the module's own
// instance handle, which Windows gives through the linker.
#pragma once

#include "wintypes.h"

// The image base that the linker defines in every module (program or DLL).
extern "C" IMAGE_DOS_HEADER __ImageBase;

// The instance handle of the module whose code calls it: each module links
// its own copy, so it names that module, as HInstance does in the original
// class library.
inline HINSTANCE GetThisModuleInstance() { return reinterpret_cast<HINSTANCE>(&__ImageBase); }
