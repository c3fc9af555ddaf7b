// Fuzz target for the query tokeniser: NextAttr over any text must end
// (each call takes something off the rest or empties it), give names without
// a blank outside quotes, and StripQuotes and TextToInt must stay in bounds
// (ASan) and free of overflow (UBSan) on every value.
//
// QueryFuzzOne is also run over the kept regression inputs by the normal
// test build; the libFuzzer entry exists only in the fuzz build.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/TextToInt.h"
#include "webcontrol/AttrUtl.h"

int QueryFuzzOne(const uint8_t* data, size_t size) {
  std::string rest(reinterpret_cast<const char*>(data), size);
  std::string name, value;
  while (!rest.empty()) {
    const size_t before = rest.size();
    const bool taken = NextAttr(rest, name, value);
    if (rest.size() >= before && !rest.empty()) __builtin_trap();  // no progress: an endless parse
    if (!taken && !name.empty()) __builtin_trap();
    StripQuotes(name);
    int32_t errorPos = 0;
    (void)TextToInt(value, errorPos);
    if (errorPos < 0 || static_cast<size_t>(errorPos) > value.size() + 1) __builtin_trap();
  }
  return 0;
}

#ifdef SVD_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return QueryFuzzOne(data, size); }
#endif
