// DLLUtl: loads a shared library by file name, binds one of its procedures
// by export name, and frees the library again.
//
// Used by the gateway (cgigate/SvdCGIu) to bind SvdWeb's WebRequestAnswer.
// Every operation reports success as its Boolean result and leaves the cause
// of a failure in DLLLastError. A failed binding never leaves the procedure
// variable empty: it receives a stand-in that only writes "DLL procedure not
// assigned." when called, so callers must go by the result, not by the
// variable. With HaltOnError a failure ends the process as run-time error
// 217 (loading) or 218 (binding).
#pragma once

#include <cstdint>
#include <type_traits>

#include "vcl/System.h"
#include "win32/windows.h"

inline constexpr int32_t DLLErrProcNotFound = 1002;
inline constexpr int32_t DLLErrEmptyName = 1003;

// Outcome of the last LoadDLL or GetDLLProc: 0, 1002, 1003 or the system's
// error code of a failed load.
extern int32_t DLLLastError;
// While True, ProcNotAssigned writes its line.
extern bool ReportProcNotAssigned;

// Loads `LibName` with its extension replaced by the platform's library
// extension (LibExt), the changed name cut to 255 characters. `LibHandle` is
// written in every case: the handle, or nullptr on failure.
bool LoadDLL(ShortString LibName, bool HaltOnError, HMODULE& LibHandle);

// Gives up the library and sets `LibHandle` to nullptr; nothing for a
// nullptr handle. Always True.
bool FreeDLL(HMODULE& LibHandle);

// The stand-in for a procedure that could not be bound, in the form of the
// export WebRequestAnswer. It ignores its arguments and writes nothing into
// them; while ReportProcNotAssigned is True it writes "DLL procedure not
// assigned." and CR LF to standard output (EInOutError when that fails).
void ProcNotAssigned(const ShortString* clientAddr, const ShortString* query, ShortString* fileName);

namespace DLLUtlDetail {
// The export's address, or nullptr for an empty name, a handle below 32 or a
// missing export; sets DLLLastError.
FARPROC LookupProc(HMODULE LibHandle, const ShortString& ProcName);
void WriteProcNotAssigned();
[[noreturn]] void HaltProcNotFound();
// ProcNotAssigned in the form of any other procedure type.
template <class R, class... A> R NotAssigned(A...) {
  WriteProcNotAssigned();
  if constexpr (!std::is_void_v<R>) return R{};
}
}  // namespace DLLUtlDetail

// Binds `ProcVar` to the export named exactly `ProcName` (letter case
// counts) of the loaded library `LibHandle`. On failure `ProcVar` holds the
// stand-in of its type (ProcNotAssigned itself for the export's type).
template <class R, class... A>
bool GetDLLProc(R (*&ProcVar)(A...), HMODULE LibHandle, ShortString ProcName, bool HaltOnError) {
  if (FARPROC address = DLLUtlDetail::LookupProc(LibHandle, ProcName)) {
    // Through void (*)(), the generic function pointer type.
    ProcVar = reinterpret_cast<R (*)(A...)>(reinterpret_cast<void (*)()>(address));
    return true;
  }
  if constexpr (std::is_same_v<R (*)(A...), decltype(&ProcNotAssigned)>)
    ProcVar = &ProcNotAssigned;
  else
    ProcVar = &DLLUtlDetail::NotAssigned<R, A...>;
  if (HaltOnError) DLLUtlDetail::HaltProcNotFound();
  return false;
}
