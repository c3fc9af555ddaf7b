// ErrnoToWin32Error: one table for the POSIX stand-in and the Windows build
// (over its C run-time library's errno values), so that a failure reads the
// same on both.
#include "win32/wintypes.h"

#include <cerrno>

DWORD ErrnoToWin32Error(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EROFS: case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EPIPE: case ECONNRESET: case ENOTCONN: case ECONNREFUSED: return ERROR_BROKEN_PIPE;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EAGAIN: return ERROR_PIPE_BUSY;
    case ETIMEDOUT: return WAIT_TIMEOUT;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENAMETOOLONG: return ERROR_PATH_NOT_FOUND;
    default: return ERROR_INVALID_PARAMETER;
  }
}
