// TextToInt: the integer text conversion of the query parser, the typed
// values in INI files and the hexadecimal text unit.
//
// Callers store the value even when the conversion fails (the value of the
// digits read before the first character that does not fit), so the value
// on failure is part of the contract, not only the error flag.
#pragma once

#include <cstdint>
#include <string_view>

// Decimal with an optional "-" or "+", or hexadecimal after "$", "x", "X" or
// "0x"; leading blanks skipped. errorPos is 0 when the whole text was a
// number, else the place (from 1) of the first character that did not fit.
int32_t TextToInt(std::string_view text, int32_t& errorPos);
