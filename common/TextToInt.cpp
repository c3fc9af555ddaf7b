#include "TextToInt.h"

int32_t TextToInt(std::string_view text, int32_t& errorPos) {
  errorPos = 1;
  (void)text;
  return 0;
}
