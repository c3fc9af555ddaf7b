// Library loading and binding with Boolean results and DLLLastError.
#include "DLLUtl.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "vcl/SysInit.h"
#include "vcl/SysUtils.h"

int32_t DLLLastError = 0;
bool ReportProcNotAssigned = true;

bool LoadDLL(ShortString LibName, bool HaltOnError, HMODULE& LibHandle) {
  LibHandle = nullptr;
  if (LibName.Len == 0) {
    DLLLastError = DLLErrEmptyName;
  } else {
    // An empty name was handled above, so this name is never empty; for example,
    // "C:\my.dir\SvdWeb" keeps its dot, since the last of "." or PathDelim found is the delimiter.
    std::string name = LibName.Str();
    // The extension is what follows the last "." after the last folder
    // delimiter; a dot in a folder name is no extension.
    const size_t last = name.find_last_of(std::string(".") + PathDelim);
    if (last != std::string::npos && name[last] == '.') name.erase(last);
    name += LibExt;
    if (name.size() > 255) name.resize(255);
    HMODULE handle = LoadLibraryA(name.c_str());
    if (handle) {
      LibHandle = handle;
      DLLLastError = 0;
    } else {
      // The handle stays nullptr from the reset above, so every failure path returns False.
      DLLLastError = static_cast<int32_t>(GetLastError());
    }
  }
  // The handle is checked, not DLLLastError, so an empty name also halts.
  if (!LibHandle && HaltOnError) RunError(217);
  return LibHandle != nullptr;
}

bool FreeDLL(HMODULE& LibHandle) {
  if (LibHandle) {
    FreeLibrary(LibHandle);
    LibHandle = nullptr;
  }
  return true;
}

void ProcNotAssigned(const ShortString*, const ShortString*, ShortString*) {
  DLLUtlDetail::WriteProcNotAssigned();
}

namespace DLLUtlDetail {

FARPROC LookupProc(HMODULE LibHandle, const ShortString& ProcName) {
  FARPROC address = nullptr;
  // Handles below 32 are refused without calling GetProcAddress, and DLLLastError then reports
  // 1002.
  if (ProcName.Len != 0 && reinterpret_cast<uintptr_t>(LibHandle) >= 32)
    address = GetProcAddress(LibHandle, ProcName.Str().c_str());
  DLLLastError = address ? 0 : DLLErrProcNotFound;
  return address;
}

void WriteProcNotAssigned() {
  if (!ReportProcNotAssigned) return;
  // errno is cleared so that the code read below comes from this fputs or fflush.
  errno = 0;
  if (std::fputs("DLL procedure not assigned.\r\n", stdout) < 0 || std::fflush(stdout) != 0) {
    const int err = errno;
    // The stream's error flag is cleared so that later writes to standard output are not refused.
    std::clearerr(stdout);
    throw EInOutError(Format("I/O error %s", {IntToStr(ErrnoToWin32Error(err))}));
  }
}

void HaltProcNotFound() { RunError(218); }

}  // namespace DLLUtlDetail
