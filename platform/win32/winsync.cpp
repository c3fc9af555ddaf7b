#include "winsync.h"
HANDLE CreateSemaphoreA(SECURITY_ATTRIBUTES*, LONG, LONG, LPCSTR) { return nullptr; }
HANDLE OpenSemaphoreA(DWORD, BOOL, LPCSTR) { SetLastError(ERROR_FILE_NOT_FOUND); return nullptr; }
DWORD WaitForSingleObject(HANDLE, DWORD) { return WAIT_FAILED; }
BOOL ReleaseSemaphore(HANDLE, LONG, LONG*) { return FALSE; }
