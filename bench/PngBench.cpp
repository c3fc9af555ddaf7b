// Speed of the chromatogram conversion on a synthetic 640 x 400 chromatogram
// (white, a grey grid, black axes and ticks, a thin blue trace with peaks).
//
// Decoding: TBitmap::LoadFromBytes of the 24-bit BMP against a plain copy of
// the same bytes. Writing: SaveBitmapAsPng (its own settings) against the
// same libpng write with libpng's defaults and with a few other settings;
// each run reports the file size as "bytes".
#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "png/PngUnit.h"
#include "vcl/Graphics.h"

namespace {

constexpr int W = 640, H = 400;

// Writes the pixel bytes in blue, green, red order, the order that WriteWith's png_set_bgr
// expects. Points outside the fixed W x H are dropped, so callers can draw past the edges.
void Dot(TBitmap& b, int x, int y, uint8_t blue, uint8_t green, uint8_t red) {
  if (x < 0 || y < 0 || x >= W || y >= H) return;
  uint8_t* p = b.ScanLine(y) + 3 * x;
  p[0] = blue, p[1] = green, p[2] = red;
}

const TBitmap& Chromatogram() {
  // The picture is drawn only once, on the first call, and then shared by every benchmark, so
  // drawing time is never part of a measurement.
  static TBitmap* bmp = [] {
    auto* b = new TBitmap;
    b->SetSize(W, H);
    for (int y = 0; y < H; ++y) std::memset(b->ScanLine(y), 255, W * 3);
    // Grid rows lie every 40 pixels above the axis at H - 30 = 370, that is y = 0, 40, ..., 360.
    // Grid columns lie every 50 pixels from x = 40, that is 40, 90, ..., 590.
    for (int y = 0; y < H - 30; y += 40)
      for (int x = 40; x < W; ++x) Dot(*b, x, y, 220, 220, 220);
    for (int x = 40; x < W; x += 50)
      for (int y = 0; y < H - 30; ++y) Dot(*b, x, y, 220, 220, 220);
    for (int x = 40; x < W; ++x) Dot(*b, x, H - 30, 0, 0, 0);
    for (int y = 0; y < H - 30; ++y) Dot(*b, 40, y, 0, 0, 0);
    // Ticks run six pixels below the axis, from y = 370 to 375, at each grid column.
    for (int x = 40; x < W; x += 50)
      for (int y = H - 30; y < H - 24; ++y) Dot(*b, x, y, 0, 0, 0);
    int prev = -1;
    for (int x = 41; x < W; ++x) {
      // t runs from 0 at x = 41 to 598 / 600, about 0.997, at x = 639. For example, the first peak
      // at 0.2 falls at x = 161.
      const double t = (x - 41) / 600.0;
      auto peak = [t](double at, double width, double height) {
        return height * std::exp(-std::pow((t - at) / width, 2));
      };
      const double s = 2 * std::sin(t * 40) + peak(0.2, 0.01, 300) + peak(0.45, 0.02, 180) +
                       peak(0.7, 0.015, 250) + peak(0.85, 0.03, 60);
      // The baseline sits at y = 365, with the sine moving it by up to 2 pixels. At the first peak
      // s is about 300, so the trace reaches about y = 65.
      const int y = H - 35 - static_cast<int>(s);
      if (prev < 0) prev = y;
      // Fills the whole span from the previous column's y to this one, so steep peak flanks stay
      // joined. The second Dot makes the trace two pixels thick.
      for (int yy = std::min(prev, y); yy <= std::max(prev, y); ++yy) {
        Dot(*b, x, yy, 200, 0, 0);
        Dot(*b, x, yy + 1, 200, 0, 0);
      }
      prev = y;
    }
    return b;
  }();
  return *bmp;
}

std::string BmpBytes(const TBitmap& b) {
  auto put32 = [](std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // Each row is padded to a multiple of 4 bytes. At 640 pixels a row is 1920 bytes, which needs no
  // padding, so the file is 54 + 1920 * 400 = 768054 bytes.
  const uint32_t stride = (b.Width() * 3 + 3) & ~3u, size = 54 + stride * b.Height();
  std::string f = "BM";
  put32(f, size);
  put32(f, 0);
  put32(f, 54);
  put32(f, 40);
  put32(f, b.Width());
  put32(f, b.Height());
  // Planes is 1 and the bit count is 24.
  f += std::string("\x01\x00\x18\x00", 4);
  // Compression, image size, the two resolutions and both colour counts are all zero. This brings
  // the header to 54 bytes.
  for (int i = 0; i < 6; ++i) put32(f, 0);
  // BMP rows are stored bottom-up. ScanLine bytes are already blue-green-red, so they are copied
  // as they are.
  for (int y = b.Height() - 1; y >= 0; --y) {
    f.append(reinterpret_cast<const char*>(b.ScanLine(y)), b.Width() * 3);
    f.append(stride - b.Width() * 3, '\0');
  }
  return f;
}

// The files are written into a folder of their own, removed at the end.
std::string& TempDir() {
  static std::string dir = [] {
    // mkdtemp replaces the XXXXXX in place. If it fails, the files go to "." and main then removes
    // nothing but the files.
    char templ[] = "/tmp/svd-pngbench.XXXXXX";
    const char* made = mkdtemp(templ);
    return std::string(made ? made : ".");
  }();
  return dir;
}
std::string TempPath(const char* name) { return TempDir() + "/" + name; }

long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The same write as SaveBitmapAsPng with other compression settings;
// level -2 keeps libpng's defaults for everything.
struct Settings {
  int level, strategy, filters, memLevel = 8;
};
bool WriteWith(FILE* f, const TBitmap& b, png_bytepp rows, Settings s) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng jumps back here on any error during the write. Both structs are then destroyed and
  // false is returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, b.Width(), b.Height(), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Level -2 skips all four setters. The strategy, filters and memLevel values are then ignored.
  if (s.level != -2) {
    png_set_compression_level(png, s.level);
    png_set_compression_strategy(png, s.strategy);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, s.filters);
    png_set_compression_mem_level(png, s.memLevel);
  }
  // Adds a Software tEXt chunk, so these files carry a text chunk like the form that ConvertBench
  // expects of ours.
  png_text text{};
  text.compression = PNG_TEXT_COMPRESSION_NONE;
  text.key = const_cast<png_charp>("Software");
  text.text = const_cast<png_charp>(PngSoftwareText);
  png_set_text(png, info, &text, 1);
  png_set_bgr(png);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

void BM_LoadBmp(benchmark::State& state) {
  const std::string bytes = BmpBytes(Chromatogram());
  TBitmap b;
  // The BMP bytes are built before the loop, so only the decoding is timed. DoNotOptimize on the
  // first row keeps the load from being dropped.
  for (auto _ : state) {
    b.LoadFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    benchmark::DoNotOptimize(b.ScanLine(0));
  }
  // Throughput counts BMP bytes, the same measure as the plain copy, so the two rates compare
  // directly.
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_LoadBmp);

void BM_LoadBmpReferenceCopy(benchmark::State& state) {
  const std::string bytes = BmpBytes(Chromatogram());
  std::vector<char> copy(bytes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy.data());
    // ClobberMemory makes the copy's writes count as done in each iteration.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_LoadBmpReferenceCopy);

void BM_SaveBitmapAsPng(benchmark::State& state) {
  const TBitmap& b = Chromatogram();
  const std::string path = TempPath("ours.png");
  // Every iteration overwrites the same file. The size read after the loop is that of the last
  // write.
  for (auto _ : state)
    if (!SaveBitmapAsPng(path, b, 536870911)) state.SkipWithError("write failed");
  state.counters["bytes"] = static_cast<double>(FileSize(path));
}
BENCHMARK(BM_SaveBitmapAsPng)->Unit(benchmark::kMicrosecond);

void BM_PngWith(benchmark::State& state, Settings s) {
  const TBitmap& b = Chromatogram();
  std::vector<png_bytep> rows(b.Height());
  // The row pointers are built once, outside the timed loop. The cast is needed because libpng's
  // row pointer type is not const.
  for (int y = 0; y < b.Height(); ++y) rows[y] = const_cast<png_bytep>(b.ScanLine(y));
  const std::string path = TempPath("other.png");
  for (auto _ : state) {
    // The fopen and fclose fall inside the timed loop.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || !WriteWith(f, b, rows.data(), s)) state.SkipWithError("write failed");
    if (f) std::fclose(f);
  }
  state.counters["bytes"] = static_cast<double>(FileSize(path));
}
BENCHMARK_CAPTURE(BM_PngWith, LibpngDefaults, Settings{-2, 0, 0})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PngWith, Level1NoFilter, Settings{1, Z_DEFAULT_STRATEGY, PNG_FILTER_NONE})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PngWith, Level3Up, Settings{3, Z_DEFAULT_STRATEGY, PNG_FILTER_UP})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PngWith, Level1AdaptiveFilters,
                  Settings{1, Z_DEFAULT_STRATEGY, PNG_FILTER_NONE | PNG_FILTER_SUB | PNG_FILTER_UP})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PngWith, RleSub, Settings{1, Z_RLE, PNG_FILTER_SUB})->Unit(benchmark::kMicrosecond);
// SaveBitmapAsPng's settings with zlib's default memory level.
BENCHMARK_CAPTURE(BM_PngWith, RleUpMemLevel8, Settings{1, Z_RLE, PNG_FILTER_UP, 8})->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it knows. Any argument left over ends the program with 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* name : {"ours.png", "other.png"}) ::unlink(TempPath(name).c_str());
  // If no benchmark ran, TempDir creates the folder only at this point, and the folder is removed
  // again at once.
  if (TempDir() != ".") ::rmdir(TempDir().c_str());
  return 0;
}
