// BinHex: 16-bit values as four hexadecimal digits and hexadecimal text back
// into numbers; the `h` kind of the gateway's typed INI values.
//
// HexToInt reads through TextToInt and so shares its limits: at most eight
// significant digits, read as a signed 32-bit value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vcl/System.h"

// Four upper-case hexadecimal digits, leading zeros written.
ShortString WordToHex(uint16_t value);
// Without leading and trailing blanks (character 32 only), cut to 255
// characters counted from the first non-blank.
std::string TrimBlanks(std::string_view text);
// The value of the hexadecimal digits at the start of the trimmed text.
int32_t HexToInt(std::string_view text);
