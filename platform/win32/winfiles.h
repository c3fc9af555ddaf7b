// Files, folders, path names, module file names, environment variables and
// profile (INI) files, in the shape of the Windows API.
//
// Used by the utility units in common/ (WinUtl, Fileu) and by the class
// library's TIniFile. Everything here reports failure the Windows way: a
// FALSE / 0 / INVALID_HANDLE_VALUE result and a Windows error code behind
// GetLastError. Buffer-size rules (what a too-small buffer returns) follow
// the Windows functions exactly, because callers size their buffers by them.
#pragma once

#include "wintypes.h"

inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001u;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010u;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020u;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080u;

inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_MORE_DATA = 234;

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD DELETE = 0x00010000u;
inline constexpr DWORD FILE_SHARE_READ = 0x00000001u;
inline constexpr DWORD FILE_SHARE_WRITE = 0x00000002u;
inline constexpr DWORD FILE_SHARE_DELETE = 0x00000004u;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  char cFileName[MAX_PATH];
  char cAlternateFileName[14];
};
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;

// --- Files and folders ---------------------------------------------------

// FILE_ATTRIBUTE_DIRECTORY for a folder, FILE_ATTRIBUTE_NORMAL (or
// FILE_ATTRIBUTE_READONLY) for anything else; INVALID_FILE_ATTRIBUTES and
// 2 / 3 / 5 when the name cannot be looked up.
DWORD GetFileAttributesA(LPCSTR fileName);
// Security attributes are not supported: pass nullptr. 183 when the name
// exists already (as a folder or a file), 3 when the parent folder is missing.
BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes);
// Deletes a file, never a folder (5 for a folder, 2 when missing).
BOOL DeleteFileA(LPCSTR fileName);
// Looks up one name (no wildcards are expanded): a handle and the entry's
// attributes, size and name when it exists (file or folder), else
// INVALID_HANDLE_VALUE with 2 / 3. Close the handle with FindClose.
HANDLE FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData);
BOOL FindClose(HANDLE findFile);

// Names "\\.\pipe\NAME" open the named pipe client (OpenNamedPipeClient,
// winpipe.h). Any other name is a regular file:
// - CREATE_NEW makes a new empty file, readable and writable by its owner
//   only (the creator's default security on Windows), or fails with
//   ERROR_FILE_EXISTS (80) when the name exists as a file or a folder (3 for
//   a missing folder, 5 when refused);
// - OPEN_EXISTING opens an existing file (2 / 3 when missing; 5 for a folder
//   or anything else that is not a plain file, or when refused);
// - other dispositions give 87.
// Share modes: a handle that shares nothing (share mode 0) excludes every
// other handle of the file, and is refused with ERROR_SHARING_VIOLATION (32)
// while another exists. Handles that share (any FILE_SHARE_* bit) admit each
// other; the single share bits are not told apart. Opens made without
// CreateFileA (the C runtime's) take no part, as if they shared everything.
// FILE_FLAG_DELETE_ON_CLOSE (with DELETE access) removes the file when the
// handle is closed. Access is GENERIC_READ, GENERIC_WRITE or DELETE;
// attributes, security and template are ignored. Close with CloseHandle.
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);

// --- Path names --------------------------------------------------------------

// The full path of fileName: relative names are taken from the current
// folder, "." and ".." parts and repeated delimiters are resolved lexically
// (the file system is not consulted, as on Windows). Returns the length
// without the zero; when the buffer is too small, the size needed including
// the zero (and the buffer is left alone). filePart, when given, points at
// the last part in the buffer (nullptr when the path ends with a delimiter).
DWORD GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart);
// Same size rule as GetFullPathNameA.
DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer);

// --- Module file names -------------------------------------------------------

// The full file name of a module: nullptr names the program; any other value
// is a handle from GetThisModuleInstance (an address inside the module).
// Returns the length copied; when the name does not fit, size - 1 characters
// and a zero, the result size and ERROR_INSUFFICIENT_BUFFER; 0 and
// ERROR_MOD_NOT_FOUND for an unknown handle.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
// The instance handle of the module (program or shared library) whose code
// calls it. The platform layer is linked statically into every module and
// this function is hidden, so each module reaches its own copy.
#if defined(__GNUC__)
__attribute__((visibility("hidden")))
#endif
HINSTANCE GetThisModuleInstance();

// --- Environment variables -------------------------------------------------

// The value's length when it fits (with its zero) in size; otherwise the size
// needed including the zero. 0 and ERROR_ENVVAR_NOT_FOUND (203) when missing.
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
// An empty name (or one holding "=") is refused (87); an empty value sets
// the empty text; a nullptr value removes the variable.
BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value);

// --- Profile (INI) files -----------------------------------------------------
// The system always passes full paths; a relative file name is taken from the
// current folder (Windows would look in its own folder). Letter case is
// compared for ASCII letters only. A write replaces the file whole: the new
// text goes to "<file>.tmp" beside it, which is renamed over the file, so a
// reader always meets the old or the new file whole, even when the writer was
// killed; writing therefore needs the right to create files in the file's
// folder. Concurrent writers are serialised by an advisory lock on the file,
// as Windows serialises its profile calls, and lose none of each other's keys.
// A write that would leave the file's text as it is does not write the file.

// Reads one value: section and key matched without regard to letter case,
// the value trimmed of blanks and of one pair of surrounding double quotes.
// When the file, section or key is missing, `defaultValue` (trimmed of
// trailing blanks) is copied instead and the last error is 2. Returns the
// characters copied, at most size - 1 (the value is cut and zero-terminated).
DWORD GetPrivateProfileStringA(LPCSTR appName, LPCSTR keyName, LPCSTR defaultValue,
                               LPSTR returnedString, DWORD size, LPCSTR fileName);
// Sets one value (a nullptr value removes the key), keeping every other line
// of the file as it was; a new key goes at the end of its section, a new
// section at the end of the file; lines end with CR LF; the file is created
// by the first write. FALSE and the Windows code when the write is refused.
BOOL WritePrivateProfileStringA(LPCSTR appName, LPCSTR keyName, LPCSTR value, LPCSTR fileName);
