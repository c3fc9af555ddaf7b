// Named counting semaphores and the timed wait, in the shape of the Windows
// API: CreateSemaphoreA / OpenSemaphoreA / WaitForSingleObject /
// ReleaseSemaphore.
//
// Used by TSharedMem (the lock of the shared block) and by the data station
// stand-in. Semaphores have no owner: any process may release one. Lifetime
// as for mappings (see winmapping.h): it exists while a process holds a
// handle, also past the holder's death, and the next creator makes it anew
// with its own counts. The count lives in a shared page and changes only by
// atomic compare-and-swap; waiters sleep on it with a futex, so a waiter or
// holder killed at any point leaves nothing half-done.
#pragma once

#include "wintypes.h"

struct SECURITY_ATTRIBUTES;

inline constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x001F0003u;
inline constexpr DWORD SEMAPHORE_MODIFY_STATE = 0x0002u;
inline constexpr DWORD SYNCHRONIZE = 0x00100000u;
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// Creates the semaphore with the counts given, or opens the existing one of
// that name (counts ignored, last error 183). 0 and 87 for counts outside
// 0 <= initial <= maximum, maximum >= 1. nullptr name: an unnamed semaphore.
// Named semaphores: 0 and 5 when the namespace or the name's entry is
// refused (another user's, a link; see ipcnamespace.h), 0 and 6 when the
// existing one's state is not valid (no mark, wrong size, a count below 0 or
// above its maximum).
HANDLE CreateSemaphoreA(SECURITY_ATTRIBUTES* attributes, LONG initialCount, LONG maximumCount,
                        LPCSTR name);
// Opens an existing semaphore; 0 and 2 when none of that name exists, 5 and
// 6 as CreateSemaphoreA.
HANDLE OpenSemaphoreA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
// Takes one count of a semaphore: WAIT_OBJECT_0, WAIT_TIMEOUT after
// `milliseconds` (INFINITE: no limit), WAIT_FAILED and 6 for another handle
// or a count that is no longer within 0..maximum.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Adds `releaseCount` (>= 1) in one step; FALSE and 298 when that passes the
// maximum (nothing changes), FALSE and 6 for a count that is no longer within
// 0..maximum (nothing changes). The count before goes to *previousCount.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);
