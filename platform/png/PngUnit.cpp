// SaveBitmapAsPng over libpng.
//
// libpng reports errors by longjmp to the setjmp in WritePng, so WritePng
// holds no object with a destructor and everything it needs is prepared by
// its caller; the caller closes and removes the file whatever happened.
//
// Compression, chosen for the chromatograms this writes (mostly white, a grid
// and thin lines, about 640 x 400): zlib's Z_RLE strategy at level 1 with the
// "up" filter on every row. Measured by bench/PngBench.cpp on a synthetic
// 640 x 400 chromatogram, file creation included: libpng's defaults (level
// 6, adaptive filters) 3.8 KB in about 6.7 ms; Z_RLE + up 5.3 KB in about
// 2.3 ms; level 1 without a filter 18 KB in 2.1 ms; level 3 + up 7.4 KB in
// 2.4 ms; level 1 with adaptive filters 7.7 KB in 3.8 ms. About three times
// faster than the defaults for a file that stays tiny next to the page.
#include "PngUnit.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

const char* const PngSoftwareText = "SvdWeb PngUnit (libpng " PNG_LIBPNG_VER_STRING ")";

namespace {

void IgnoreWarning(png_structp, png_const_charp) {}
// libpng's messages go nowhere; the failure itself ends in the longjmp.
void FailOnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Writes the whole PNG into `file`; false on any libpng error. No C++ object
// with a destructor may live in this frame (longjmp skips destructors).
bool WritePng(FILE* file, png_uint_32 width, png_uint_32 height, png_bytepp rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, FailOnError, IgnoreWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_compression_strategy(png, Z_RLE);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);

  png_text text{};
  text.compression = PNG_TEXT_COMPRESSION_NONE;
  text.key = const_cast<png_charp>("Software");
  text.text = const_cast<png_charp>(PngSoftwareText);
  png_set_text(png, info, &text, 1);

  png_set_bgr(png);  // the bitmap's rows are blue, green, red
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  png_write_flush(png);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool SaveBitmapAsPng(const std::string& pngPath, const TBitmap& bmp, uint32_t transparentColor) {
  // The only caller passes NoTransparentColor; a transparent colour would
  // need a tRNS chunk, which this unit does not write.
  (void)transparentColor;
  if (bmp.Width() <= 0 || bmp.Height() <= 0) return false;
  std::vector<png_bytep> rows(static_cast<size_t>(bmp.Height()));
  for (int y = 0; y < bmp.Height(); ++y) rows[y] = const_cast<png_bytep>(bmp.ScanLine(y));

  FILE* file = std::fopen(pngPath.c_str(), "wb");
  if (!file) return false;
  bool ok = WritePng(file, static_cast<png_uint_32>(bmp.Width()), static_cast<png_uint_32>(bmp.Height()),
                     rows.data());
  if (std::ferror(file)) ok = false;
  // Only a regular file is ours to remove: a path naming a device stays.
  struct stat st;
  const bool regular = ::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode);
  if (std::fclose(file) != 0) ok = false;
  if (!ok && regular) ::unlink(pngPath.c_str());
  return ok;
}
