// The Windows API's base types, error codes and handles.
//
// HANDLE values are kernel-object stand-ins: each open object is a
// Win32HandleObject registered in a process-wide table, so CloseHandle can
// refuse an unknown or already closed handle with ERROR_INVALID_HANDLE
// instead of touching freed memory. Error codes are the Windows numbers; the
// POSIX implementations map errno onto them with ErrnoToWin32Error.
#pragma once

#include <cstddef>
#include <cstdint>

using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using UINT = unsigned int;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;
using HANDLE = void*;
using HMODULE = void*;
using HINSTANCE = void*;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

// The calling conventions of callbacks and system functions: this platform
// has only one.
#define CALLBACK
#define WINAPI

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

inline constexpr DWORD MAX_PATH = 260;

inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_BROKEN_PIPE = 109;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
inline constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;
inline constexpr DWORD ERROR_PIPE_BUSY = 231;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD ERROR_TOO_MANY_POSTS = 298;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_DIRECTORY = 267;

DWORD GetLastError();
void SetLastError(DWORD code);
// The Windows code for a POSIX errno value (ERROR_ACCESS_DENIED for EACCES...).
DWORD ErrnoToWin32Error(int err);

BOOL CloseHandle(HANDLE handle);

// Base of every object a HANDLE stands for. Registering and unregistering
// happen in the constructor and the destructor; CloseHandle deletes it.
class Win32HandleObject {
 public:
  Win32HandleObject();
  virtual ~Win32HandleObject();
  Win32HandleObject(const Win32HandleObject&) = delete;
  Win32HandleObject& operator=(const Win32HandleObject&) = delete;
  HANDLE Handle() { return this; }
};

// The live object behind `handle` if it is of type T, else nullptr (and the
// last error becomes ERROR_INVALID_HANDLE).
Win32HandleObject* LookupHandle(HANDLE handle);
template <class T> T* HandleAs(HANDLE handle) {
  T* obj = dynamic_cast<T*>(LookupHandle(handle));
  if (!obj) SetLastError(ERROR_INVALID_HANDLE);
  return obj;
}

// Tables of the platform layer that must outlive exit-time code (late
// CloseHandle calls, finalisations run from static destructors) are allocated
// once and never freed. KeptForProcessLife tells the leak checker so: a
// library that links this layer and is unloaded gives up only those bytes.
void IgnoreForLeakCheck(const void* p);
template <class T> T* KeptForProcessLife(T* p) {
  IgnoreForLeakCheck(p);
  return p;
}
