// BinHex: four-digit hexadecimal text of 16-bit values and its reading.
#include "BinHex.h"

#include "TextToInt.h"

ShortString WordToHex(uint16_t value) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  ShortString s{};
  s.Len = 4;
  for (int i = 0; i < 4; ++i) s.Data[i] = Digits[(value >> (12 - 4 * i)) & 0xF];
  return s;
}

std::string TrimBlanks(std::string_view text) {
  size_t first = 0;
  while (first < text.size() && text[first] == ' ') ++first;
  // The cut comes before the trailing blanks are dropped.
  std::string_view kept = text.substr(first, 255);
  while (!kept.empty() && kept.back() == ' ') kept.remove_suffix(1);
  return std::string(kept);
}

int32_t HexToInt(std::string_view text) {
  int32_t errorPos;
  return TextToInt("$" + TrimBlanks(text), errorPos);
}
