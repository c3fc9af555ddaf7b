// Text helpers of the exception family.
#include "SysUtils.h"

std::string Format(const std::string& pattern, std::initializer_list<std::string> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
      // A "%s" beyond the last argument becomes nothing, and unused arguments are ignored;
      // ("Unable to write to %s", {"a.ini"}) gives "Unable to write to a.ini".
      if (next != args.end()) out += *next++;
      ++i;
    } else {
      // A '%' not followed by 's', or at the very end, is copied as it stands.
      out += pattern[i];
    }
  }
  return out;
}

std::string IntToStr(long long value) { return std::to_string(value); }
