// Fuzz target for the hexadecimal text unit BinHex: TrimBlanks and HexToInt
// over any text, and WordToHex of the 16-bit values the input's first two
// bytes make, as the `h` typed value writes and reads them.
//
// Checks: TrimBlanks gives at most 255 characters, none a blank at either
// end, taken from the text from its first character that is not a blank;
// HexToInt reads the leading hexadecimal digits of the trimmed text, at most
// eight significant ones, as 32 bits (compared with the standard library's
// reading of those digits) and gives the same for the trimmed text; the four
// digits of WordToHex read back as the value, directly and as an `h` value.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "common/BinHex.h"
#include "common/PropUtl.h"

namespace {

using namespace svdfuzz;

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

}  // namespace

int HexFuzzOne(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string trimmed = TrimBlanks(text);
  const size_t first = text.find_first_not_of(' ');
  Check(trimmed.size() <= 255, "TrimBlanks kept more than 255 characters");
  Check(trimmed.empty() || (trimmed.front() != ' ' && trimmed.back() != ' '), "TrimBlanks left a blank at an end");
  Check(trimmed.empty() ? first == std::string_view::npos : text.substr(first, trimmed.size()) == trimmed,
        "TrimBlanks did not keep the text from its first non-blank");
  Check(TrimBlanks(trimmed) == trimmed, "TrimBlanks is not stable");

  // The digits read: the leading run, leading zeros not counted, at most
  // eight significant ones.
  size_t end = 0;
  while (end < trimmed.size() && IsHexDigit(trimmed[end])) ++end;
  std::string_view digits = std::string_view(trimmed).substr(0, end);
  while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  digits = digits.substr(0, 8);
  uint32_t expected = 0;
  if (!digits.empty()) std::from_chars(digits.data(), digits.data() + digits.size(), expected, 16);
  const int32_t value = HexToInt(text);
  Check(value == static_cast<int32_t>(expected), "HexToInt read " + std::to_string(value) + " from " + trimmed);
  Check(HexToInt(trimmed) == value, "HexToInt differs for the trimmed text");

  const uint16_t word = size >= 2 ? static_cast<uint16_t>(data[0] | data[1] << 8) : static_cast<uint16_t>(size ? data[0] : 0);
  const std::string hex = WordToHex(word).Str();
  Check(hex.size() == 4 && hex.find_first_not_of("0123456789ABCDEF") == std::string::npos, "WordToHex gave " + hex);
  Check(HexToInt(hex) == word, "WordToHex " + hex + " does not read back");
  std::string written;
  VarToStr(&word, written, 'h');
  uint16_t read = 0;
  StrToVar(written, &read, 'h');
  Check(written == hex && read == word, "the h value " + written + " does not read back");
  return 0;
}

#ifdef SVD_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return HexFuzzOne(data, size); }
#endif
