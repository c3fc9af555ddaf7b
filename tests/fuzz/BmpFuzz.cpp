// Fuzz target for the BMP reader: any bytes given to TBitmap::LoadFromBytes
// either decode or raise EInvalidGraphic; any other exception, a crash, an
// out-of-bounds access (ASan) or undefined behaviour (UBSan) is a finding.
// A decoded bitmap's every row is read to its last byte, so a buffer smaller
// than the size it reports shows up too.
//
// BmpFuzzOne is also run over the kept regression inputs by the normal test
// build (FuzzRegressionsTest.cpp); the libFuzzer entry exists only in the
// fuzz build (SVD_LIBFUZZER).
#include <cstddef>
#include <cstdint>

#include "vcl/Graphics.h"

int BmpFuzzOne(const uint8_t* data, size_t size) {
  TBitmap bmp;
  try {
    bmp.LoadFromBytes(data, size);
  } catch (const EInvalidGraphic&) {
    return 0;
  }
  if (bmp.Width() <= 0 || bmp.Height() <= 0) __builtin_trap();
  volatile uint8_t sink = 0;
  for (int y = 0; y < bmp.Height(); ++y) {
    const uint8_t* row = bmp.ScanLine(y);
    sink = sink ^ row[0] ^ row[bmp.Width() * 3 - 1];
  }
  (void)sink;
  return 0;
}

#ifdef SVD_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return BmpFuzzOne(data, size); }
#endif
