// The error a pipe client's read or peek meets when the server drops its
// instance without a reply (it disconnects it): Windows reports the
// disconnected pipe, the stand-in a broken one.
#pragma once

#include "win32/winpipe.h"

namespace svdtest {

#ifdef _WIN32
constexpr DWORD DroppedPipeError = ERROR_PIPE_NOT_CONNECTED;
#else
constexpr DWORD DroppedPipeError = ERROR_BROKEN_PIPE;
#endif

}  // namespace svdtest
