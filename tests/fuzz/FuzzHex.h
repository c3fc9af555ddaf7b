// The hexadecimal form in which the stand-in SvdWeb (FuzzSvdWeb.cpp) writes
// what it received, and reads the page bytes it is asked for, and in which
// the CGI target (CgiFuzz.cpp) expects them: both sides of that agreement
// take it from here. Header only, as the stand-in links nothing else.
#pragma once

#include <cstddef>
#include <string>

namespace svdfuzz {

inline std::string Hex(const std::string& text) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) out += {Digits[c >> 4], Digits[c & 15]};
  return out;
}

inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of `hex` up to the first pair that is no hexadecimal number.
inline std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size() && HexDigit(hex[i]) >= 0 && HexDigit(hex[i + 1]) >= 0; i += 2)
    out += static_cast<char>(HexDigit(hex[i]) * 16 + HexDigit(hex[i + 1]));
  return out;
}

}  // namespace svdfuzz
