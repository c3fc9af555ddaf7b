// GetLocaleInfoA over the C library's locales (see winlocale.h).
#include "winlocale.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <string>

int GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData) {
  // A null buffer is accepted only with cchData 0, the size query.
  if (Locale != LOCALE_USER_DEFAULT || cchData < 0 || (cchData > 0 && !lpLCData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (LCType != LOCALE_SDECIMAL) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  std::string item;
  const char* forced = std::getenv("SVD_LOCALE_SDECIMAL");
  if (forced && *forced) {
    item = forced;
  } else {
    // "" names the locale that the environment chooses.
    locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (!loc) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    // The returned text belongs to `loc`, so it is copied into `item` before freelocale releases
    // it.
    const char* radix = nl_langinfo_l(RADIXCHAR, loc);
    item = radix ? radix : "";
    freelocale(loc);
  }
  // Counts the terminating zero: a separator of "," needs 2.
  const int needed = static_cast<int>(item.size()) + 1;
  if (cchData == 0) return needed;
  if (cchData < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Copies `needed` bytes, which takes in the zero that c_str supplies after the separator.
  std::memcpy(lpLCData, item.c_str(), static_cast<size_t>(needed));
  return needed;
}
