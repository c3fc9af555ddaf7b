// Named pipes: the real API, and one helper for the data station stand-in.
#pragma once

#include "wintypes.h"

// Wakes the thread that serves a pipe instance from a ConnectNamedPipe or a
// ReadFile in progress (CancelIoEx on the instance's handle); that call then
// fails with ERROR_OPERATION_ABORTED. A call made after this one is not
// affected, so a server that stops sets its stop flag first and checks it
// again after each failed call.
inline BOOL CancelNamedPipeWait(HANDLE pipe) {
  return CancelIoEx(pipe, nullptr) || GetLastError() == ERROR_NOT_FOUND;
}
