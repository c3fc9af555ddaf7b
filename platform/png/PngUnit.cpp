// SaveBitmapAsPng over libpng.
//
// libpng reports errors by longjmp to the setjmp in WritePng, so WritePng
// holds no object with a destructor and everything it needs is prepared by
// its caller; the caller closes and removes the file whatever happened.
//
// Compression, chosen for the chromatograms this writes (mostly white, a grid
// and thin lines): zlib's Z_RLE strategy with the "up" filter on every row,
// which turns the rows that repeat the row above into runs of zeros, and
// zlib's memory level 4. Z_RLE never looks into the hash table, but zlib
// still slides it with its window, every 32 KiB of input: at the default
// memory level 8 that slide is the largest single cost of the whole write;
// level 4 keeps a table of 2 Ki entries and still 1 Ki symbols per block.
// Measured with callgrind on bench/png.sh's chromatograms (instructions of
// the write alone; svdstation's 642 x 400, drawn 640 x 480 and 1920 x 1080):
// memory level 8 23.8 M / 28.3 M / 188 M instructions and 9.8 / 7.4 /
// 19.5 KB; level 4 19.5 M / 22.7 M / 149 M and 9.3 / 6.8 / 19.4 KB, about
// what a raw level-1 deflate of the same pixels costs (21.2 M / 22.3 M /
// 145 M). Files as small as ImageMagick's (7.4 / 5.5 / 16.6 KB) take zlib's
// lazy matching (level 4 and above) at about twice the instructions.
// Tried on the same chromatograms and not taken, each either larger or
// slower than a raw level-1 deflate of the pixels: libpng's adaptive filter
// choice (9.9 KB, 2.8 times the time: the rows of a chromatogram are runs that
// "up" turns into zeros, and the sums of libpng's heuristic favour filters
// that break those runs); a choice per row of the filter that leaves the
// fewest runs (8.6 KB, the five filters tried on every row cost more than
// the write saves); Z_FILTERED or the default strategy at levels 1 to 3
// (11.6 to 12.8 KB: without lazy matching the short matches cost more than
// the literals they replace); levels 4 to 6, also with smaller windows or
// hash tables (7.1 to 7.8 KB, 1.3 to 1.8 times zlib 1's time); lazy
// matching only for the bands of rows with text and peaks, Z_RLE for the
// rest (8.1 KB at about zlib 1's time, 7.5 KB at 1.7 times it; and the IDAT
// would have to be written outside libpng).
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
  png_set_compression_mem_level(png, 4);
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
