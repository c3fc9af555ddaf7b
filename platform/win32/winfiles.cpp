#include "winfiles.h"

DWORD GetFileAttributesA(LPCSTR) { SetLastError(ERROR_FILE_NOT_FOUND); return INVALID_FILE_ATTRIBUTES; }
BOOL CreateDirectoryA(LPCSTR, LPSECURITY_ATTRIBUTES) { return FALSE; }
BOOL DeleteFileA(LPCSTR) { return FALSE; }
HANDLE FindFirstFileA(LPCSTR, LPWIN32_FIND_DATAA) { return INVALID_HANDLE_VALUE; }
BOOL FindClose(HANDLE) { return FALSE; }
HANDLE CreateFileA(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) { return INVALID_HANDLE_VALUE; }
DWORD GetFullPathNameA(LPCSTR, DWORD, LPSTR, LPSTR*) { return 0; }
DWORD GetCurrentDirectoryA(DWORD, LPSTR) { return 0; }
DWORD GetModuleFileNameA(HMODULE, LPSTR, DWORD) { return 0; }
HINSTANCE GetThisModuleInstance() { return nullptr; }
DWORD GetEnvironmentVariableA(LPCSTR, LPSTR, DWORD) { return 0; }
BOOL SetEnvironmentVariableA(LPCSTR, LPCSTR) { return FALSE; }
DWORD GetPrivateProfileStringA(LPCSTR, LPCSTR, LPCSTR, LPSTR, DWORD, LPCSTR) { return 0; }
BOOL WritePrivateProfileStringA(LPCSTR, LPCSTR, LPCSTR, LPCSTR) { return FALSE; }
