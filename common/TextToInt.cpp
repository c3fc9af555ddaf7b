// TextToInt: decimal or hexadecimal text to a 32-bit signed value.
//
// Used by the query parser (AttrUtl/WebControlu), the gateway's typed INI
// values (PropUtl) and BinHex. The limits are checked before each digit in
// unsigned 32-bit arithmetic (decimal: value above 214748364, hexadecimal:
// above 268435455), so the accumulator never wraps; on an error the value is
// what the digits read so far made, without the sign.
#include "TextToInt.h"

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

int32_t TextToInt(std::string_view text, int32_t& errorPos) {
  const size_t n = text.size();
  size_t i = 0;  // index of the next character; its place is i + 1
  auto fail = [&](uint32_t value) {
    errorPos = static_cast<int32_t>(i + 1);
    return static_cast<int32_t>(value);
  };

  while (i < n && text[i] == ' ') ++i;
  if (i == n) return fail(0);  // empty, or blanks only

  bool negative = false, hex = false;
  char c = text[i];
  if (c == '-' || c == '+') {
    negative = c == '-';
    if (++i == n) return fail(0);
  } else if (c == '$' || c == 'x' || c == 'X') {
    hex = true;
    ++i;
  } else if (c == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }

  uint32_t value = 0;
  if (hex) {
    if (i == n) return fail(0);
    for (; i < n; ++i) {
      int digit = HexDigit(text[i]);
      if (digit < 0 || value > 268435455u) return fail(value);
      value = value * 16 + static_cast<uint32_t>(digit);
    }
    errorPos = 0;
    return static_cast<int32_t>(value);
  }

  for (; i < n; ++i) {
    char d = text[i];
    if (d < '0' || d > '9' || value > 214748364u) return fail(value);
    value = value * 10 + static_cast<uint32_t>(d - '0');
  }
  if (negative) {
    uint32_t negated = 0u - value;
    if (value > 2147483648u) return fail(negated);
    errorPos = 0;
    return static_cast<int32_t>(negated);
  }
  if (value > 2147483647u) return fail(value);
  errorPos = 0;
  return static_cast<int32_t>(value);
}
