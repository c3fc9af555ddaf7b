#include "BinHex.h"

ShortString WordToHex(uint16_t value) { (void)value; return ShortString{}; }
std::string TrimBlanks(std::string_view text) { return std::string(text); }
int32_t HexToInt(std::string_view text) { (void)text; return 0; }
