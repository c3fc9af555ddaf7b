// svd_convert_bench: the chromatogram conversion (BmpFileToPngFile) against
// ImageMagick's convert writing the same kind of PNG (PNG24:, 8-bit RGB) and
// against raw zlib deflate of the same pixels at levels 1 and 6. Run by
// bench/png.sh; its modes:
//
//   station OUT.bmp          a chromatogram from the running svdstation
//                            (channel 0 started, 30 updates, stopped), asked
//                            over its pipe as the library asks
//   draw W H OUT.bmp         a chromatogram of W x H pixels in svdstation's
//                            style (white page, grey grid, black axes with
//                            digit labels, a noisy baseline with peaks)
//   convert IN.bmp OUT.png   BmpFileToPngFile once (the process that the
//                            ImageMagick process is set against)
//   deflate LEVEL IN.bmp     raw deflate of the pixels once (for callgrind)
//   load IN.bmp              the BMP read alone, as the two modes above do
//                            it (callgrind's base for both)
//   compare ROUNDS CONVERT IN.bmp...
//                            per file: time and size of each way, alternating
//                            the ways in every round (medians, and the
//                            ratios per round), and a check that each PNG
//                            decodes to the BMP's pixels and that ours has
//                            exactly its form
//
// Times are wall-clock milliseconds: in-process ways repeat until 0.2 s have
// passed (at most 200 times) and give the mean of one round; process ways
// are started with posix_spawn, 5 times a round.
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "png/PngUnit.h"
#include "vcl/Graphics.h"
#include "webcontrol/Images.h"
#include "win32/windows.h"
#include "win32/winpipe.h"

extern char** environ;

namespace {

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "svd_convert_bench: %s\n", why.c_str());
  std::exit(1);
}

std::string LoadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void SaveFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write " + path);
}

long FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// --- drawing ------------------------------------------------------------------

struct Canvas {
  int w, h;
  std::vector<uint8_t> rgb;  // top-down rows, red green blue
  Canvas(int w_, int h_) : w(w_), h(h_), rgb(static_cast<size_t>(w_) * h_ * 3, 255) {}
  void Dot(int x, int y, uint32_t c) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
    p[0] = c >> 16, p[1] = (c >> 8) & 255, p[2] = c & 255;
  }
  void HLine(int x0, int x1, int y, uint32_t c) {
    for (int x = x0; x <= x1; ++x) Dot(x, y, c);
  }
  void VLine(int x, int y0, int y1, uint32_t c) {
    for (int y = std::min(y0, y1); y <= std::max(y0, y1); ++y) Dot(x, y, c);
  }
  // Digits and a few letters, 5 x 7.
  void Text(int x, int y, const std::string& s, uint32_t c) {
    static const char* const glyphs[] = {
        "01110100011001110101110011000101110", "00100011000010000100001000010001110",
        "01110100010000100010001000100011111", "11110000010000101110000010000111110",
        "00010001100101010010111110001000010", "11111100001111000001000011000101110",
        "00110010001000011110100011000101110", "11111000010001000100010000100001000",
        "01110100011000101110100011000101110", "01110100011000101111000010001001100"};
    for (char ch : s) {
      if (ch >= '0' && ch <= '9') {
        const char* g = glyphs[ch - '0'];
        for (int i = 0; i < 35; ++i)
          if (g[i] == '1') Dot(x + i % 5, y + i / 5, c);
      } else if (ch != ' ') {
        for (int i = 0; i < 35; ++i)
          if (i % 5 != 0 && i / 5 > 1) Dot(x + i % 5, y + i / 5, c);  // a letter's block
      }
      x += 6;
    }
  }
};

std::string BmpFile(const Canvas& cv) {
  auto put = [](std::string& s, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const uint32_t stride = (static_cast<uint32_t>(cv.w) * 3 + 3) & ~3u;
  std::string f = "BM";
  put(f, 54 + stride * cv.h, 4);
  put(f, 0, 4);
  put(f, 54, 4);
  put(f, 40, 4);
  put(f, cv.w, 4);
  put(f, cv.h, 4);
  put(f, 1, 2);
  put(f, 24, 2);
  put(f, 0, 4);
  put(f, stride * cv.h, 4);
  put(f, 2835, 4);
  put(f, 2835, 4);
  put(f, 0, 4);
  put(f, 0, 4);
  for (int y = cv.h - 1; y >= 0; --y) {
    const uint8_t* row = &cv.rgb[static_cast<size_t>(y) * cv.w * 3];
    for (int x = 0; x < cv.w; ++x) {
      f += static_cast<char>(row[3 * x + 2]);
      f += static_cast<char>(row[3 * x + 1]);
      f += static_cast<char>(row[3 * x]);
    }
    f.append(stride - cv.w * 3, '\0');
  }
  return f;
}

// The same kind of picture as svdstation's, at any size: 30 minutes of a
// run with six peaks on a drifting, noisy baseline.
std::string DrawChromatogram(int w, int h) {
  Canvas cv(w, h);
  const uint32_t black = 0x000000, grid = 0xDCDCDC, trace = 0x0000C8, title = 0x202080;
  const int left = 58, right = w - 16, top = 56, bottom = h - 48;
  cv.Text(left, 20, "Channel 1  run 30 min  stopped", title);
  for (int i = 0; i <= 10; ++i) {
    const int x = left + (right - left) * i / 10;
    cv.VLine(x, top, bottom, grid);
    cv.VLine(x, bottom, bottom + 5, black);
    cv.Text(x - 6, bottom + 9, std::to_string(i * 3), black);
  }
  for (int i = 0; i <= 8; ++i) {
    const int y = bottom - (bottom - top) * i / 8;
    cv.HLine(left, right, y, grid);
    cv.HLine(left - 5, left, y, black);
    cv.Text(left - 32, y - 3, std::to_string(i * 100), black);
  }
  cv.HLine(left, right, bottom, black);
  cv.VLine(left, top, bottom, black);
  cv.Text((left + right) / 2 - 30, bottom + 26, "time min", black);

  const double peaks[][3] = {{3.1, 420, 0.12}, {7.4, 250, 0.2}, {11.8, 610, 0.15},
                             {16.2, 90, 0.3},  {21.5, 330, 0.18}, {26.9, 180, 0.25}};
  uint32_t seed = 12345;
  auto noise = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
  };
  int prev = -1;
  for (int x = left + 1; x < right; ++x) {
    const double t = 30.0 * (x - left) / (right - left);
    double mv = 20 + 4 * std::sin(t / 3) + 6 * noise();
    for (const auto& p : peaks) mv += p[1] * std::exp(-0.5 * std::pow((t - p[0]) / p[2], 2));
    const int y = bottom - 1 - static_cast<int>(mv * (bottom - top) / 800.0);
    if (prev < 0) prev = y;
    cv.VLine(x, prev, y, trace);
    prev = y;
  }
  return BmpFile(cv);
}

// --- the station --------------------------------------------------------------

std::string AskStation(const std::string& query) {
  HANDLE pipe = OpenNamedPipeClient("\\\\.\\pipe\\SORVEDALE", 0xC0000000u);
  if (pipe == INVALID_HANDLE_VALUE) Fail("svdstation's pipe cannot be opened (error " + std::to_string(GetLastError()) + ")");
  const std::string request = "channelupdate " + query;
  DWORD n = 0;
  if (!WriteFile(pipe, request.data(), static_cast<DWORD>(request.size()), &n, nullptr)) Fail("pipe write failed");
  char reply[256];
  if (!ReadFile(pipe, reply, 255, &n, nullptr)) Fail("pipe read failed");
  CloseHandle(pipe);
  return std::string(reply, n);
}

void StationBmp(const std::string& out) {
  AskStation("cmdid=1 channel=0 acq=1");
  for (int i = 0; i < 30; ++i) AskStation("cmdid=1 channel=0 acq=2");
  const std::string reply = AskStation("cmdid=1 channel=0 acq=0");
  if (reply.compare(0, 2, "OK") != 0 || reply.size() <= 3) Fail("svdstation answered \"" + reply + "\"");
  const std::string bmp = reply.substr(3);
  SaveFile(out, LoadFile(bmp));
  ::unlink(bmp.c_str());
}

// --- the ways -----------------------------------------------------------------

std::vector<uint8_t> RawPixels(const TBitmap& b) {  // rows as the bitmap keeps them
  std::vector<uint8_t> px;
  px.reserve(static_cast<size_t>(b.Width()) * b.Height() * 3);
  for (int y = 0; y < b.Height(); ++y) px.insert(px.end(), b.ScanLine(y), b.ScanLine(y) + b.Width() * 3);
  return px;
}

size_t Deflate(const std::vector<uint8_t>& px, int level, std::vector<uint8_t>& out) {
  uLongf n = compressBound(px.size());
  out.resize(n);
  if (compress2(out.data(), &n, px.data(), px.size(), level) != Z_OK) Fail("compress2 failed");
  return n;
}

int Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) Fail("cannot start " + argv[0]);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Mean milliseconds of one call, repeated for about 0.2 s (at most `most`).
double TimeOf(const std::function<void()>& f, int most) {
  const auto start = std::chrono::steady_clock::now();
  int n = 0;
  do {
    f();
    ++n;
  } while (n < most && Ms(std::chrono::steady_clock::now() - start) < 200);
  return Ms(std::chrono::steady_clock::now() - start) / n;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? NAN : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// --- checks -------------------------------------------------------------------

// True when the PNG decodes to exactly the bitmap's pixels.
bool SamePixels(const std::string& pngPath, const TBitmap& b) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, pngPath.c_str())) return false;
  img.format = PNG_FORMAT_BGR;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return false;
  if (static_cast<int>(img.width) != b.Width() || static_cast<int>(img.height) != b.Height()) return false;
  for (int y = 0; y < b.Height(); ++y)
    if (std::memcmp(&px[static_cast<size_t>(y) * b.Width() * 3], b.ScanLine(y), b.Width() * 3) != 0) return false;
  return true;
}

uint32_t Be32(const std::string& s, size_t at) {
  return (uint32_t{static_cast<uint8_t>(s[at])} << 24) | (uint32_t{static_cast<uint8_t>(s[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(s[at + 2])} << 8) | uint32_t{static_cast<uint8_t>(s[at + 3])};
}

// The chunk sequence with runs of IDAT folded ("IHDR tEXt IDAT IEND"), and
// the IHDR's bit depth, colour type and interlace method.
std::string PngForm(const std::string& path, std::string& ihdr, std::string& text) {
  const std::string f = LoadFile(path);
  std::string seq;
  if (f.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return "not a PNG";
  size_t at = 8;
  while (at + 12 <= f.size()) {
    const uint32_t len = Be32(f, at);
    const std::string type = f.substr(at + 4, 4);
    if (at + 12 + len > f.size()) return seq + " (cut)";
    if (type == "IHDR" && len == 13)
      ihdr = "depth " + std::to_string(static_cast<uint8_t>(f[at + 16])) + ", colour type " +
             std::to_string(static_cast<uint8_t>(f[at + 17])) + ", interlace " +
             std::to_string(static_cast<uint8_t>(f[at + 20]));
    if (type == "tEXt") text = f.substr(at + 8, len);
    if (!(type == "IDAT" && seq.size() >= 4 && seq.compare(seq.size() - 4, 4, "IDAT") == 0))
      seq += (seq.empty() ? "" : " ") + type;
    at += 12 + len;
  }
  return seq;
}

int Compare(int rounds, const std::string& imConvert, const std::vector<std::string>& bmps, const std::string& self) {
  std::printf("%-22s %8s %8s %8s %8s %8s %8s | %7s %7s %7s | %6s %6s %6s | %s\n", "file", "ours ms", "write ms",
              "ours-p", "IM-p ms", "zlib1 ms", "zlib6 ms", "ours B", "IM B", "zlib1 B", "o/z1", "w/z1", "IM/o-p",
              "checks");
  bool allOk = true;
  for (const std::string& bmp : bmps) {
    TBitmap ref;
    ref.LoadFromFile(bmp);
    const std::vector<uint8_t> px = RawPixels(ref);
    const std::string ours = bmp + ".ours.png", im = bmp + ".im.png";
    // The write alone: the bitmap already in memory, the file on tmpfs.
    const std::string shm = "/dev/shm/svd-convert-bench-" + std::to_string(::getpid()) + ".png";
    std::vector<uint8_t> z;
    std::vector<double> tOurs, tWrite, tOursP, tIm, tZ1, tZ6, rOursZ1, rWriteZ1, rImOursP;
    size_t z1 = 0, z6 = 0;
    for (int r = 0; r < rounds; ++r) {
      double o = 0, w = 0, op = 0, m = 0, a = 0, b = 0;
      std::vector<std::function<void()>> ways = {
          [&] { o = TimeOf([&] { if (!BmpFileToPngFile(bmp, ours)) Fail("BmpFileToPngFile failed"); }, 200); },
          [&] { w = TimeOf([&] { if (!SaveBitmapAsPng(shm, ref, NoTransparentColor)) Fail("SaveBitmapAsPng failed"); }, 200); },
          [&] { a = TimeOf([&] { z1 = Deflate(px, 1, z); }, 200); },
          [&] { b = TimeOf([&] { z6 = Deflate(px, 6, z); }, 200); },
          [&] { op = TimeOf([&] { if (Spawn({self, "convert", bmp, ours}) != 0) Fail("convert mode failed"); }, 5); },
          [&] { m = TimeOf([&] { if (Spawn({imConvert, bmp, "PNG24:" + im}) != 0) Fail(imConvert + " failed"); }, 5); }};
      // Each round starts with another way, so none always runs first.
      for (size_t i = 0; i < ways.size(); ++i) ways[(i + r) % ways.size()]();
      tOurs.push_back(o), tWrite.push_back(w), tOursP.push_back(op), tIm.push_back(m), tZ1.push_back(a);
      tZ6.push_back(b), rOursZ1.push_back(o / a), rWriteZ1.push_back(w / a), rImOursP.push_back(m / op);
    }
    ::unlink(shm.c_str());
    std::string ihdr, text, imIhdr, imText;
    const std::string form = PngForm(ours, ihdr, text);
    PngForm(im, imIhdr, imText);
    const bool formOk = form == "IHDR tEXt IDAT IEND" && ihdr == "depth 8, colour type 2, interlace 0" &&
                        text.compare(0, 9, std::string("Software\0", 9)) == 0;
    const bool oursSame = SamePixels(ours, ref), imSame = SamePixels(im, ref);
    allOk = allOk && formOk && oursSame && imSame;
    std::string name = bmp.substr(bmp.find_last_of('/') + 1);
    std::printf("%-22s %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f | %7ld %7ld %7zu | %6.3f %6.3f %6.3f | %s\n",
                name.c_str(), Median(tOurs), Median(tWrite), Median(tOursP), Median(tIm), Median(tZ1), Median(tZ6),
                FileSize(ours), FileSize(im), z1, Median(rOursZ1), Median(rWriteZ1), Median(rImOursP),
                (std::string(formOk ? "form ok" : "FORM WRONG") + ", pixels " + (oursSame ? "ok" : "DIFFER") +
                 ", IM pixels " + (imSame ? "ok" : "DIFFER"))
                    .c_str());
    std::printf("%-22s ours: %s; %s; \"%s\"  IM: %s; zlib6 %zu B\n", "", form.c_str(), ihdr.c_str(),
                text.substr(9).c_str(), imIhdr.c_str(), z6);
  }
  return allOk ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  try {
    if (a.size() == 2 && a[0] == "station") {
      StationBmp(a[1]);
    } else if (a.size() == 4 && a[0] == "draw") {
      SaveFile(a[3], DrawChromatogram(std::atoi(a[1].c_str()), std::atoi(a[2].c_str())));
    } else if (a.size() == 3 && a[0] == "convert") {
      return BmpFileToPngFile(a[1], a[2]) ? 0 : 1;
    } else if (a.size() == 2 && a[0] == "load") {
      TBitmap b;
      b.LoadFromFile(a[1]);
      std::printf("%zu\n", RawPixels(b).size());
    } else if (a.size() == 3 && a[0] == "deflate") {
      TBitmap b;
      b.LoadFromFile(a[2]);
      std::vector<uint8_t> z;
      std::printf("%zu\n", Deflate(RawPixels(b), std::atoi(a[1].c_str()), z));
    } else if (a.size() >= 4 && a[0] == "compare") {
      char self[4096];
      const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
      if (n <= 0) Fail("cannot find its own program file");
      self[n] = '\0';
      return Compare(std::atoi(a[1].c_str()), a[2], {a.begin() + 3, a.end()}, self);
    } else {
      std::fprintf(stderr, "usage: see the head of bench/ConvertBench.cpp\n");
      return 2;
    }
  } catch (const Exception& e) {
    Fail(e.ClassName() + ": " + e.Message);
  }
  return 0;
}
