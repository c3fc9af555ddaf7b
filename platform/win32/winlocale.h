// Locale information in the shape of the Windows API: the one item the system
// reads, the decimal separator of the user's locale.
//
// Used by the published-property settings (PropUtl) to adapt floating-point
// text. The POSIX implementation takes the numeric locale of the process
// environment (LC_ALL, LC_NUMERIC, LANG) from the C library, not the
// process's current setlocale state, so a program that never calls setlocale
// still sees the user's separator. The environment variable
// SVD_LOCALE_SDECIMAL, when set and not empty, replaces the separator that
// the locale gives: it lets tests run a process under a "," locale on
// machines that have no such locale installed.
#pragma once

#include "wintypes.h"

using LCID = DWORD;
using LCTYPE = DWORD;

inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCTYPE LOCALE_SDECIMAL = 0x0000000E;
inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;

// Copies the item with its terminating zero into `lpLCData` and returns the
// number of characters written, zero included. With `cchData` 0 it returns
// the size needed and writes nothing. 0 on failure: ERROR_INSUFFICIENT_BUFFER
// (buffer too small, nothing written), ERROR_INVALID_FLAGS (an item other than
// LOCALE_SDECIMAL), ERROR_INVALID_PARAMETER (another locale than the user's,
// or a locale named by the environment that is not installed).
int GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData);
