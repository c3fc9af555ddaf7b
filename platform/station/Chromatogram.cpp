// Renders the stand-in's chromatogram BMP files and publishes them whole.
//
// Drawing happens on a canvas of palette indices (row 0 at the top); the
// 24-bit file looks each index up in the palette, the 8-bit file stores the
// indices with the palette as its colour table. Text uses the 5 x 7 font
// below, drawn at one or two pixels per dot. All randomness (noise, peaks)
// comes from a hash of the channel, so a picture is a pure function of its
// ChromatogramView: do not bring time, addresses or global state into it.
#include "Chromatogram.h"

#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace svdstation {
namespace {

// 5 x 7 glyphs for the characters 32 to 126: seven rows, top first, the five
// low bits of each row its dots from left (bit 4) to right (bit 0).
constexpr uint8_t Font5x7[95][7] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // space
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04},  // !
    {0x0A, 0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00},  // "
    {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A},  // #
    {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04},  // $
    {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03},  // %
    {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D},  // &
    {0x04, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00},  // '
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02},  // (
    {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08},  // )
    {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00},  // *
    {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00},  // +
    {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08},  // ,
    {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},  // -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C},  // .
    {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00},  // /
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00},  // :
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x04, 0x08},  // ;
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02},  // <
    {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00},  // =
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08},  // >
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04},  // ?
    {0x0E, 0x11, 0x01, 0x0D, 0x15, 0x15, 0x0E},  // @
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // A
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E},  // B
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},  // C
    {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C},  // D
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},  // E
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10},  // F
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},  // G
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // H
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},  // I
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C},  // J
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},  // K
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},  // L
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},  // M
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11},  // N
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // O
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10},  // P
    {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},  // Q
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},  // R
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},  // S
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // T
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // U
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04},  // V
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A},  // W
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11},  // X
    {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04},  // Y
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F},  // Z
    {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E},  // [
    {0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00},  // backslash
    {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E},  // ]
    {0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00},  // ^
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F},  // _
    {0x08, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00},  // `
    {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F},  // a
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E},  // b
    {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E},  // c
    {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F},  // d
    {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E},  // e
    {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08},  // f
    {0x00, 0x00, 0x0F, 0x11, 0x0F, 0x01, 0x0E},  // g
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11},  // h
    {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E},  // i
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0C},  // j
    {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12},  // k
    {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},  // l
    {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11},  // m
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11},  // n
    {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E},  // o
    {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10},  // p
    {0x00, 0x00, 0x0D, 0x13, 0x0F, 0x01, 0x01},  // q
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10},  // r
    {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E},  // s
    {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06},  // t
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D},  // u
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04},  // v
    {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A},  // w
    {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11},  // x
    {0x00, 0x00, 0x11, 0x11, 0x0F, 0x01, 0x0E},  // y
    {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F},  // z
    {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02},  // {
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // |
    {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08},  // }
    {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00},  // ~

};
constexpr int GlyphAdvance = 6;  // 5 dots and one blank column
constexpr int GlyphRows = 7;

// The palette: index -> B, G, R (file order).
enum ColorIndex : uint8_t { White, Black, Grid, Trace, Label, RunningGreen, StoppedRed, Spare, ColorCount };
constexpr uint8_t Palette[ColorCount][3] = {
    {255, 255, 255},  // White: background
    {0, 0, 0},        // Black: axes and text
    {224, 224, 224},  // Grid
    {192, 64, 0},     // Trace: RGB(0, 64, 192)
    {96, 96, 96},     // Label: peak times
    {0, 150, 0},      // RunningGreen
    {0, 0, 200},      // StoppedRed
    {128, 128, 128},  // Spare, keeps the table at eight entries
};

// Plot area in canvas pixels (inclusive bounds).
constexpr int PlotLeft = 58, PlotRight = ChromWidth - 16, PlotTop = 56, PlotBottom = ChromHeight - 48;
constexpr double SignalFullScale = 100.0;  // mV at the top of the plot
constexpr double SignalTick = 20.0;

uint64_t SplitMix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}
double Unit(uint64_t h) { return static_cast<double>(h >> 11) / 9007199254740992.0; }  // [0, 1)

uint64_t ChannelSeed(int channelIndex, const std::string& name) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a over the name
  for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
  return SplitMix(h ^ (static_cast<uint64_t>(static_cast<uint32_t>(channelIndex)) * 0x9E3779B97F4A7C15ull));
}

class Canvas {
 public:
  Canvas() : px_(static_cast<size_t>(ChromWidth) * ChromHeight, White) {}
  uint8_t At(int x, int y) const { return px_[static_cast<size_t>(y) * ChromWidth + x]; }
  void Set(int x, int y, uint8_t c) {
    if (x >= 0 && x < ChromWidth && y >= 0 && y < ChromHeight) px_[static_cast<size_t>(y) * ChromWidth + x] = c;
  }
  void HLine(int x0, int x1, int y, uint8_t c) {
    for (int x = x0; x <= x1; ++x) Set(x, y, c);
  }
  void VLine(int x, int y0, int y1, uint8_t c) {
    if (y0 > y1) std::swap(y0, y1);
    for (int y = y0; y <= y1; ++y) Set(x, y, c);
  }
  static int TextWidth(const std::string& s, int scale) {
    return s.empty() ? 0 : (static_cast<int>(s.size()) * GlyphAdvance - 1) * scale;
  }
  // Characters outside 32..126 are drawn as "?".
  void Text(int x, int y, const std::string& s, uint8_t c, int scale = 1) {
    for (unsigned char ch : s) {
      if (x >= ChromWidth) break;
      const uint8_t* g = Font5x7[(ch >= 32 && ch <= 126 ? ch : '?') - 32];
      for (int row = 0; row < GlyphRows; ++row)
        for (int col = 0; col < 5; ++col)
          if (g[row] & (0x10 >> col))
            for (int dy = 0; dy < scale; ++dy)
              for (int dx = 0; dx < scale; ++dx) Set(x + col * scale + dx, y + row * scale + dy, c);
      x += GlyphAdvance * scale;
    }
  }

 private:
  std::vector<uint8_t> px_;
};

std::string Fixed(double v, int decimals) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// The time axis spans 10 minutes, or the run rounded up to 5 minutes once it
// is longer; ticks at 1, 2, 5, 10, ... minutes, at most ten of them.
double AxisMinutes(double run) { return run <= 10.0 ? 10.0 : std::ceil(run / 5.0) * 5.0; }
double TickStep(double axis) {
  for (double step = 1;; step *= 10)
    for (double m : {1.0, 2.0, 5.0})
      if (axis / (step * m) <= 10.0) return step * m;
}

int TimeToX(double t, double axis) {
  return PlotLeft + static_cast<int>(std::lround(t / axis * (PlotRight - PlotLeft)));
}
int SignalToY(double v) {
  const int y = PlotBottom - static_cast<int>(std::lround(v / SignalFullScale * (PlotBottom - PlotTop)));
  return std::clamp(y, PlotTop, PlotBottom);
}

struct Signal {
  uint64_t seed;
  double phase;
  std::vector<Peak> peaks;
  double At(double t) const {
    double v = 4.0 + 1.2 * std::sin(0.9 * t + phase) + 0.15 * t;
    const uint64_t k = static_cast<uint64_t>(t * 200.0);  // one noise sample per 0.005 min
    v += (Unit(SplitMix(seed ^ (k * 0xD1B54A32D192ED03ull))) - 0.5) * 0.8;
    for (const Peak& p : peaks) {
      const double z = (t - p.Apex) / p.Sigma;
      if (z > -6 && z < 6) v += p.Height * std::exp(-0.5 * z * z);
    }
    return v;
  }
};

void DrawAxes(Canvas& cv, double axis) {
  const double step = TickStep(axis);
  for (double t = 0; t <= axis + 1e-9; t += step) {
    const int x = TimeToX(t, axis);
    if (t > 0) cv.VLine(x, PlotTop, PlotBottom - 1, Grid);
    cv.VLine(x, PlotBottom, PlotBottom + 4, Black);
    const std::string label = Fixed(t, 0);
    cv.Text(x - Canvas::TextWidth(label, 1) / 2, PlotBottom + 8, label, Black);
  }
  for (double v = 0; v <= SignalFullScale + 1e-9; v += SignalTick) {
    const int y = SignalToY(v);
    if (v > 0) cv.HLine(PlotLeft + 1, PlotRight, y, Grid);
    cv.HLine(PlotLeft - 4, PlotLeft, y, Black);
    const std::string label = Fixed(v, 0);
    cv.Text(PlotLeft - 7 - Canvas::TextWidth(label, 1), y - 3, label, Black);
  }
  cv.VLine(PlotLeft, PlotTop, PlotBottom, Black);
  cv.HLine(PlotLeft, PlotRight, PlotBottom, Black);
  const std::string timeTitle = "Time [min]";
  cv.Text((PlotLeft + PlotRight - Canvas::TextWidth(timeTitle, 1)) / 2, PlotBottom + 24, timeTitle, Black);
  cv.Text(8, PlotTop - 14, "Signal [mV]", Black);
}

void DrawLegend(Canvas& cv, const ChromatogramView& view) {
  cv.HLine(PlotLeft, PlotLeft + 20, 14, Trace);
  cv.HLine(PlotLeft, PlotLeft + 20, 15, Trace);
  cv.Text(PlotLeft + 28, 8, view.ChannelName, Black, 2);
  const char* state = view.State == RunState::Running ? "running" : view.State == RunState::Stopped ? "stopped" : "idle";
  const std::string line = "Run time: " + Fixed(view.RunMinutes, 1) + " min";
  cv.Text(PlotLeft + 28, 28, line, Black);
  cv.Text(PlotLeft + 28 + Canvas::TextWidth(line, 1) + 12, 28, state,
          view.State == RunState::Running ? RunningGreen : view.State == RunState::Stopped ? StoppedRed : Label);
}

void DrawTrace(Canvas& cv, const ChromatogramView& view, double axis) {
  const uint64_t seed = ChannelSeed(view.ChannelIndex, view.ChannelName);
  Signal sig{seed, Unit(SplitMix(seed ^ 0x5A5A)) * 6.283185307179586,
             ChromatogramPeaks(view.ChannelIndex, view.ChannelName, axis + 1.0)};
  int prevY = -1;
  for (int x = PlotLeft; x <= PlotRight; ++x) {
    const double t = static_cast<double>(x - PlotLeft) / (PlotRight - PlotLeft) * axis;
    if (t > view.RunMinutes) break;
    const int y = SignalToY(sig.At(t));
    cv.VLine(x, prevY < 0 ? y : prevY, y, Trace);
    prevY = y;
  }
  // Apex times above the peaks, leaving out a label that would run into the
  // one before it.
  int labelsEnd = 0;
  for (const Peak& p : sig.peaks) {
    if (p.Apex > view.RunMinutes) break;
    const std::string label = Fixed(p.Apex, 2);
    const int x = TimeToX(p.Apex, axis) - Canvas::TextWidth(label, 1) / 2;
    if (x < labelsEnd + 3) continue;
    cv.Text(x, std::max(SignalToY(sig.At(p.Apex)) - 10, PlotTop + 2), label, Label);
    labelsEnd = x + Canvas::TextWidth(label, 1);
  }
}

void PutLE(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string EncodeBmp(const Canvas& cv, bool palette8) {
  const int bpp = palette8 ? 8 : 24;
  const uint32_t stride = ((ChromWidth * bpp + 31) / 32) * 4;
  const uint32_t colors = palette8 ? ColorCount : 0;
  const uint32_t offBits = 14 + 40 + colors * 4;
  const uint32_t imageSize = stride * ChromHeight;
  std::string out;
  out.reserve(offBits + imageSize);
  out += "BM";
  PutLE(out, offBits + imageSize, 4);  // bfSize
  PutLE(out, 0, 4);                    // bfReserved1, bfReserved2
  PutLE(out, offBits, 4);
  PutLE(out, 40, 4);                   // biSize
  PutLE(out, ChromWidth, 4);
  PutLE(out, ChromHeight, 4);          // positive: bottom-up rows
  PutLE(out, 1, 2);                    // biPlanes
  PutLE(out, bpp, 2);
  PutLE(out, 0, 4);                    // BI_RGB
  PutLE(out, imageSize, 4);
  PutLE(out, 2835, 4);                 // 72 dpi
  PutLE(out, 2835, 4);
  PutLE(out, colors, 4);               // biClrUsed
  PutLE(out, 0, 4);                    // biClrImportant
  for (uint32_t i = 0; i < colors; ++i) {
    out.append(reinterpret_cast<const char*>(Palette[i]), 3);
    out.push_back('\0');
  }
  for (int row = ChromHeight - 1; row >= 0; --row) {
    const size_t start = out.size();
    for (int x = 0; x < ChromWidth; ++x) {
      const uint8_t c = cv.At(x, row);
      if (palette8)
        out.push_back(static_cast<char>(c));
      else
        out.append(reinterpret_cast<const char*>(Palette[c]), 3);
    }
    out.append(start + stride - out.size(), '\0');
  }
  return out;
}

}  // namespace

std::vector<Peak> ChromatogramPeaks(int channelIndex, const std::string& channelName, double untilMinutes) {
  // The first apex within 0.3..0.7 min, each next one 0.4..1.2 min later, so
  // every minute of a run brings about one peak.
  std::vector<Peak> peaks;
  const uint64_t seed = ChannelSeed(channelIndex, channelName);
  double apex = 0.3 + 0.4 * Unit(SplitMix(seed ^ 1));
  for (uint64_t i = 0; apex <= untilMinutes; ++i) {
    const uint64_t h = SplitMix(seed + 3 * i + 7);
    peaks.push_back({apex, 8.0 + 80.0 * Unit(h), 0.02 + 0.05 * Unit(SplitMix(h))});
    apex += 0.4 + 0.8 * Unit(SplitMix(h ^ 0xABCDEF));
  }
  return peaks;
}

std::string RenderChromatogramBmp(const ChromatogramView& view, bool palette8) {
  Canvas cv;
  const double axis = AxisMinutes(view.RunMinutes);
  DrawAxes(cv, axis);
  DrawLegend(cv, view);
  if (view.State != RunState::Idle) DrawTrace(cv, view, axis);
  return EncodeBmp(cv, palette8);
}

namespace {

constexpr std::string_view PublishedPrefix = "chrom_";
constexpr std::string_view PublishedSuffix = ".bmp";
constexpr std::string_view TemporaryPrefix = ".chrom_tmp_";

// "<digits>_<digits>": both numbers of a published or a temporary name.
bool IsNumberPair(std::string_view s) {
  const size_t bar = s.find('_');
  if (bar == 0 || bar == std::string_view::npos || bar + 1 == s.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (i != bar && (s[i] < '0' || s[i] > '9')) return false;
  return true;
}

bool IsOwnFileName(std::string_view name) {
  if (name.substr(0, TemporaryPrefix.size()) == TemporaryPrefix) return IsNumberPair(name.substr(TemporaryPrefix.size()));
  if (name.size() <= PublishedPrefix.size() + PublishedSuffix.size() ||
      name.substr(0, PublishedPrefix.size()) != PublishedPrefix ||
      name.substr(name.size() - PublishedSuffix.size()) != PublishedSuffix)
    return false;
  return IsNumberPair(name.substr(PublishedPrefix.size(), name.size() - PublishedPrefix.size() - PublishedSuffix.size()));
}

#ifdef _WIN32
constexpr char Delim = '\\';
// The C run-time opens files in text mode unless told otherwise.
constexpr int CreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_BINARY;
#else
constexpr char Delim = '/';
constexpr int CreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
#endif

// Gives the written file `temp` the name `path` unless that name is taken
// (false with errno EEXIST then); the temporary name is gone on success.
bool PlaceNew(const std::string& temp, const std::string& path) {
#ifdef _WIN32
  // Without MOVEFILE_REPLACE_EXISTING an existing name is refused.
  if (MoveFileExA(temp.c_str(), path.c_str(), 0)) return true;
  const DWORD err = GetLastError();
  errno = err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS ? EEXIST : EACCES;
  return false;
#else
  // link() refuses an existing name.
  if (::link(temp.c_str(), path.c_str()) != 0) return false;
  ::unlink(temp.c_str());
  return true;
#endif
}

}  // namespace

size_t RemoveStaleBmpFiles(const std::string& folder, std::chrono::seconds maxAge) {
  namespace fs = std::filesystem;
  const auto now = fs::file_time_type::clock::now();
  size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code e;
    if (!IsOwnFileName(entry.path().filename().string()) || !fs::is_regular_file(entry.symlink_status(e))) continue;
    const auto written = fs::last_write_time(entry.path(), e);
    if (e || now - written <= maxAge) continue;
    if (fs::remove(entry.path(), e)) ++removed;
  }
  return removed;
}

std::string PublishBmpFile(const std::string& folder, int channelIndex, const std::string& bytes) {
  static std::atomic<unsigned> tempCounter{0};
  static std::atomic<unsigned> nameCounter{1};
  const std::string temp =
      folder + Delim + std::string(TemporaryPrefix) + std::to_string(getpid()) + "_" + std::to_string(tempCounter++);
  const int fd = ::open(temp.c_str(), CreateFlags, 0644);
  if (fd < 0) return {};
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool written = done == bytes.size();
  const int saved = errno;
  if (::close(fd) != 0 || !written) {
    const int err = written ? errno : (saved ? saved : EIO);
    ::unlink(temp.c_str());
    errno = err;
    return {};
  }
  // A number taken by an earlier run of the station in the same folder is
  // skipped instead of overwritten.
  for (;;) {
    const std::string path = folder + Delim + std::string(PublishedPrefix) + std::to_string(channelIndex) + "_" +
                             std::to_string(nameCounter++) + std::string(PublishedSuffix);
    if (PlaceNew(temp, path)) return path;
    if (errno != EEXIST) {
      const int err = errno;
      ::unlink(temp.c_str());
      errno = err;
      return {};
    }
  }
}

}  // namespace svdstation
