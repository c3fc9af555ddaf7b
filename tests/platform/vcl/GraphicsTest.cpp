// TBitmap's BMP reader: the BMP suite corpus (good files decode, the files
// the suite lists as equal decode to equal pixels, bad files are refused),
// hand-made files for the edges the corpus does not pin down (orientation,
// default masks, palettes, run-length escapes, size bounds), and every input
// the fuzzer ever found a fault with.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "vcl/Graphics.h"

namespace {

namespace fs = std::filesystem;

std::string Suite(const std::string& name) { return svdtest::TestDataDir() + "/bmpsuite/" + name; }

std::vector<uint8_t> Pixels(const TBitmap& b) {
  std::vector<uint8_t> out;
  for (int y = 0; y < b.Height(); ++y) out.insert(out.end(), b.ScanLine(y), b.ScanLine(y) + b.Width() * 3);
  return out;
}

std::array<uint8_t, 3> Pixel(const TBitmap& b, int x, int y) {
  const uint8_t* p = b.ScanLine(y) + 3 * x;
  return {p[0], p[1], p[2]};
}

// The message of the EInvalidGraphic that loading raises; "" when it loads.
std::string LoadError(TBitmap& b, const std::string& path) {
  try {
    b.LoadFromFile(path);
    return "";
  } catch (const EInvalidGraphic& e) {
    return e.Message;
  }
}

// --- Hand-made files -------------------------------------------------------

void Put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

struct Bmp {
  uint32_t headerSize = 40;  // 12 makes a core header
  int32_t width = 1, height = 1;
  uint16_t planes = 1, bitCount = 24;
  uint32_t compression = 0, sizeImage = 0, clrUsed = 0;
  std::vector<uint32_t> masks;      // written after a 40-byte header
  std::vector<uint32_t> palette;    // 0x00RRGGBB
  std::string pixels;               // the pixel data as stored
  int64_t offset = -1;              // bfOffBits; -1: right after the palette

  std::string Bytes() const {
    std::string h;
    if (headerSize == 12) {
      Put32(h, 12);
      Put16(h, static_cast<uint16_t>(width));
      Put16(h, static_cast<uint16_t>(height));
      Put16(h, planes);
      Put16(h, bitCount);
    } else {
      Put32(h, headerSize);
      Put32(h, static_cast<uint32_t>(width));
      Put32(h, static_cast<uint32_t>(height));
      Put16(h, planes);
      Put16(h, bitCount);
      Put32(h, compression);
      Put32(h, sizeImage);
      Put32(h, 2835);
      Put32(h, 2835);
      Put32(h, clrUsed);
      Put32(h, 0);
      h.resize(headerSize, '\0');
      for (uint32_t m : masks) Put32(h, m);
    }
    for (uint32_t c : palette) {
      h += static_cast<char>(c & 0xFF);
      h += static_cast<char>((c >> 8) & 0xFF);
      h += static_cast<char>((c >> 16) & 0xFF);
      if (headerSize != 12) h += '\0';
    }
    const uint32_t off = offset < 0 ? static_cast<uint32_t>(14 + h.size()) : static_cast<uint32_t>(offset);
    std::string f = "BM";
    Put32(f, static_cast<uint32_t>(14 + h.size() + pixels.size()));
    Put32(f, 0);
    Put32(f, off);
    return f + h + pixels;
  }
};

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

void Load(TBitmap& b, const Bmp& bmp) {
  const std::string bytes = bmp.Bytes();
  b.LoadFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string Refusal(const Bmp& bmp) {
  TBitmap b;
  try {
    Load(b, bmp);
    return "";
  } catch (const EInvalidGraphic& e) {
    return e.Message;
  }
}

using Bgr = std::array<uint8_t, 3>;
constexpr Bgr Red{0, 0, 255}, Green{0, 255, 0}, Blue{255, 0, 0}, White{255, 255, 255}, Black{0, 0, 0};

// --- Corpus ----------------------------------------------------------------

TEST(BitmapSuite, EveryGoodFileDecodes) {
  int files = 0;
  for (const auto& e : fs::directory_iterator(Suite("g"))) {
    TBitmap b;
    const std::string name = e.path().filename().string();
    ASSERT_EQ(LoadError(b, e.path().string()), "") << name;
    EXPECT_GT(b.Width(), 0) << name;
    EXPECT_GT(b.Height(), 0) << name;
    ++files;
  }
  EXPECT_EQ(files, 27);
}

TEST(BitmapSuite, ListedGroupsDecodeToEqualPixels) {
  const std::vector<std::vector<std::string>> groups = {
      {"g/rgb24.bmp", "g/rgb32.bmp", "g/rgb24pal.bmp", "g/rgb32bf.bmp", "g/rgb32bfdef.bmp"},
      {"g/pal8.bmp", "g/pal8topdown.bmp", "g/pal8os2.bmp", "g/pal8v4.bmp", "g/pal8v5.bmp", "g/pal8-0.bmp",
       "g/pal8rle.bmp"},
      {"g/pal4.bmp", "g/pal4rle.bmp"},
      {"g/rgb16.bmp", "g/rgb16bfdef.bmp"},
      {"g/rgb16-565.bmp", "g/rgb16-565pal.bmp"},
  };
  for (const auto& group : groups) {
    TBitmap first;
    first.LoadFromFile(Suite(group[0]));
    for (size_t i = 1; i < group.size(); ++i) {
      TBitmap other;
      other.LoadFromFile(Suite(group[i]));
      EXPECT_EQ(other.Width(), first.Width()) << group[i];
      EXPECT_EQ(other.Height(), first.Height()) << group[i];
      EXPECT_TRUE(Pixels(other) == Pixels(first)) << group[i] << " differs from " << group[0];
    }
  }
}

// The 16-bit files hold the 24-bit picture with fewer bits per channel: a
// right scaling stays within half a step of 5 bits.
TEST(BitmapSuite, SixteenBitFilesMatchTheTrueColourPicture) {
  TBitmap truth;
  truth.LoadFromFile(Suite("g/rgb24.bmp"));
  for (const char* name : {"g/rgb16.bmp", "g/rgb16-565.bmp"}) {
    TBitmap b;
    b.LoadFromFile(Suite(name));
    const auto a = Pixels(truth), c = Pixels(b);
    ASSERT_EQ(a.size(), c.size());
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - c[i]));
    EXPECT_LE(worst, 4) << name;
  }
}

TEST(BitmapSuite, TopLeftPixelIsRowZero) {
  // The suite's picture is red in its top-left corner and its rows run
  // bottom-up in the file.
  TBitmap b;
  b.LoadFromFile(Suite("g/rgb24.bmp"));
  EXPECT_EQ(Pixel(b, 0, 0), Red);
}

TEST(BitmapSuite, EveryBadFileIsRefusedWithItsReason) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"badbitcount.bmp", "30000 bits per pixel"},
      {"badbitssize.bmp", "image size runs past the end of the file"},
      {"baddens1.bmp", "density"},
      {"baddens2.bmp", "density"},
      {"badfilesize.bmp", "shorter than its header says"},
      {"badheadersize.bmp", "header size 66"},
      {"badpalettesize.bmp", "palette runs past the end of the file"},
      {"badplanes.bmp", "30000 planes"},
      {"badrle.bmp", "run-length"},
      {"badrle4.bmp", "run-length"},
      {"badrle4bis.bmp", "run-length"},
      {"badrle4ter.bmp", "run-length"},
      {"badrlebis.bmp", "run-length"},
      {"badrleter.bmp", "run-length"},
      {"badwidth.bmp", "-127 x 64"},
      {"pal8badindex.bmp", "colour index beyond the 101 colours"},
      {"reallybig.bmp", "shorter than its header says"},
      {"rgb16-880.bmp", "blue bit field is empty"},
      {"rletopdown.bmp", "cannot be top-down"},
      {"shortfile.bmp", "shorter than its header says"},
  };
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(Suite("b"))) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, cases.size()) << "a bad file without a case";
  for (const auto& [name, reason] : cases) {
    TBitmap b;
    const std::string message = LoadError(b, Suite("b/" + name));
    EXPECT_EQ(message.rfind("Bitmap image is not valid: ", 0), 0u) << name << ": " << message;
    EXPECT_NE(message.find(reason), std::string::npos) << name << ": " << message;
    EXPECT_EQ(b.Width(), 0) << name;
  }
}

// Questionable files: the ones Windows does not read either are refused
// (OS/2 Huffman and RLE24, 2 bits per pixel, embedded JPEG and PNG, alpha
// bit fields, 64 bits per pixel); every other one decodes.
TEST(BitmapSuite, QuestionableFilesDecodeOrAreRefused) {
  const std::vector<std::string> refused = {"pal1huffmsb.bmp", "pal2.bmp",      "pal2color.bmp",
                                            "rgb24jpeg.bmp",   "rgb24png.bmp",  "rgb24rle24.bmp",
                                            "rgba32abf.bmp",   "rgba64.bmp"};
  int files = 0;
  for (const auto& e : fs::directory_iterator(Suite("q"))) {
    const std::string name = e.path().filename().string();
    TBitmap b;
    const std::string message = LoadError(b, e.path().string());
    const bool expectRefused = std::find(refused.begin(), refused.end(), name) != refused.end();
    if (expectRefused) {
      EXPECT_NE(message, "") << name;
    } else {
      EXPECT_EQ(message, "") << name;
      EXPECT_EQ(b.Width(), 127) << name;
      EXPECT_EQ(b.Height(), 64) << name;
    }
    ++files;
  }
  EXPECT_EQ(files, 43);
}

// Files that once made the reader fail (fuzzer finds and hand-made cases):
// each loads or is refused, and nothing reads or writes out of bounds (the
// sanitizer build checks that).
TEST(BitmapSuite, FuzzRegressionsLoadOrAreRefused) {
  const fs::path dir = fs::path(svdtest::SourceDir()) / "tests/fuzz/regressions/bmp";
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename() == "README.md") continue;
    TBitmap b;
    const std::string message = LoadError(b, e.path().string());
    if (message.empty()) {
      EXPECT_GT(b.Width(), 0);
    } else {
      EXPECT_EQ(b.Width(), 0);
    }
    ++files;
  }
  EXPECT_GT(files, 0);
}

// --- Files and errors -------------------------------------------------------

TEST(BitmapFile, MissingFileOrFolderRaisesFileOpenError) {
  fs::create_directory("folder.bmp");
  for (const std::string name : {"missing.bmp", "folder.bmp"}) {
    TBitmap b;
    try {
      b.LoadFromFile(name);
      ADD_FAILURE() << name;
    } catch (const EFOpenError& e) {
      EXPECT_EQ(e.Message, "Cannot open file " + name);
      EXPECT_EQ(e.ClassName(), "EFOpenError");
    }
  }
}

TEST(BitmapFile, OversizedFileIsRefusedUnread) {
  fs::copy_file(Suite("g/rgb24.bmp"), "huge.bmp");
  fs::resize_file("huge.bmp", BitmapMaxFileSize + 1);  // sparse: nothing is written
  TBitmap b;
  EXPECT_NE(LoadError(b, "huge.bmp").find("larger than 1073741824 bytes"), std::string::npos);
}

TEST(BitmapFile, RefusedFileLeavesThePreviousPicture) {
  TBitmap b;
  b.LoadFromFile(Suite("g/rgb24.bmp"));
  const auto before = Pixels(b);
  svdtest::WriteFile("empty.bmp", "");
  EXPECT_NE(LoadError(b, "empty.bmp"), "");
  EXPECT_NE(LoadError(b, Suite("b/badrle.bmp")), "");
  EXPECT_EQ(b.Width(), 127);
  EXPECT_TRUE(Pixels(b) == before);
}

TEST(BitmapFile, ScanLineOutsideTheRowsRaises) {
  TBitmap b;
  b.SetSize(2, 3);
  EXPECT_EQ(Pixel(b, 1, 2), Black);
  EXPECT_THROW(b.ScanLine(3), EInvalidGraphic);
  EXPECT_THROW(b.ScanLine(-1), EInvalidGraphic);
}

// --- Hand-made forms ---------------------------------------------------------

TEST(BitmapForms, RowsAreBottomUpUnlessHeightIsNegative) {
  Bmp bmp;
  bmp.width = 2;
  bmp.height = 2;
  // Stored bottom row first; each row padded to 8 bytes.
  bmp.pixels = Bytes({255, 0, 0, 0, 255, 0, 0, 0, /**/ 0, 0, 255, 255, 255, 255, 0, 0});
  TBitmap b;
  Load(b, bmp);
  EXPECT_EQ(Pixel(b, 0, 0), Red);
  EXPECT_EQ(Pixel(b, 1, 0), White);
  EXPECT_EQ(Pixel(b, 0, 1), Blue);
  EXPECT_EQ(Pixel(b, 1, 1), Green);

  bmp.height = -2;  // the same rows, now read top-down
  Load(b, bmp);
  EXPECT_EQ(Pixel(b, 0, 0), Blue);
  EXPECT_EQ(Pixel(b, 1, 1), White);
}

TEST(BitmapForms, DefaultMasksAndScaling) {
  Bmp b16;
  b16.width = 4;
  b16.bitCount = 16;  // 5-5-5, the top bit unused
  b16.pixels = Bytes({0xFF, 0xFF, 0x1F, 0x00, 0x10, 0x42, 0x00, 0x7C});
  TBitmap b;
  Load(b, b16);
  EXPECT_EQ(Pixel(b, 0, 0), White);
  EXPECT_EQ(Pixel(b, 1, 0), Blue);
  EXPECT_EQ(Pixel(b, 2, 0), (Bgr{132, 132, 132}));  // 16 of 31
  EXPECT_EQ(Pixel(b, 3, 0), Red);

  Bmp b32;
  b32.width = 1;
  b32.bitCount = 32;  // 8-8-8, the top byte ignored
  b32.pixels = Bytes({10, 20, 30, 99});
  Load(b, b32);
  EXPECT_EQ(Pixel(b, 0, 0), (Bgr{10, 20, 30}));

  Bmp bf = b16;  // 5-6-5 bit fields after the header
  bf.compression = 3;
  bf.masks = {0xF800, 0x07E0, 0x001F};
  bf.pixels = Bytes({0xE0, 0x07, 0x00, 0xF8, 0x1F, 0x00, 0x20, 0x00});
  Load(b, bf);
  EXPECT_EQ(Pixel(b, 0, 0), Green);
  EXPECT_EQ(Pixel(b, 1, 0), Red);
  EXPECT_EQ(Pixel(b, 2, 0), Blue);
  EXPECT_EQ(Pixel(b, 3, 0), (Bgr{0, 4, 0}));  // 1 of 63
}

TEST(BitmapForms, BadBitFieldsAreRefused) {
  const std::vector<std::pair<std::vector<uint32_t>, std::string>> cases = {
      {{0xF800, 0x07E0, 0}, "blue bit field is empty"},
      {{0xF800, 0x0FE0, 0x001F}, "overlap"},
      {{0xF800, 0x07A0, 0x001F}, "green bit field is not contiguous"},
      {{0x1F800, 0x07E0, 0x001F}, "red bit field lies outside the 16 bits"},
  };
  for (const auto& [masks, reason] : cases) {
    Bmp bmp;
    bmp.bitCount = 16;
    bmp.compression = 3;
    bmp.masks = masks;
    bmp.pixels = Bytes({0, 0, 0, 0});
    EXPECT_NE(Refusal(bmp).find(reason), std::string::npos) << reason << ": " << Refusal(bmp);
  }
}

TEST(BitmapForms, PalettesShortZeroCountAndOutOfRange) {
  Bmp bmp;
  bmp.width = 3;
  bmp.bitCount = 8;
  bmp.palette = {0xFF0000, 0x00FF00, 0x0000FF};
  bmp.clrUsed = 3;
  bmp.pixels = Bytes({2, 1, 0, 0});
  TBitmap b;
  Load(b, bmp);
  EXPECT_EQ(Pixel(b, 0, 0), Blue);
  EXPECT_EQ(Pixel(b, 1, 0), Green);
  EXPECT_EQ(Pixel(b, 2, 0), Red);

  bmp.pixels = Bytes({3, 1, 0, 0});
  EXPECT_NE(Refusal(bmp).find("colour index beyond the 3 colours"), std::string::npos) << Refusal(bmp);

  // A count of 0 means all 256 colours.
  Bmp full = bmp;
  full.clrUsed = 0;
  full.palette.assign(256, 0);
  full.palette[255] = 0xFFFFFF;
  full.pixels = Bytes({255, 0, 0, 0});
  Load(b, full);
  EXPECT_EQ(Pixel(b, 0, 0), White);

  // A core header implies 2^n colours; fewer before the pixel data are the
  // palette (a 1-bit image with one colour stored).
  Bmp core;
  core.headerSize = 12;
  core.width = 2;
  core.bitCount = 1;
  core.palette = {0x00FF00};
  core.pixels = Bytes({0x00, 0, 0, 0});
  Load(b, core);
  EXPECT_EQ(Pixel(b, 1, 0), Green);
  core.pixels = Bytes({0x40, 0, 0, 0});  // the second pixel uses colour 1
  EXPECT_NE(Refusal(core).find("beyond the 1 colours"), std::string::npos) << Refusal(core);

  // An explicit count that reaches into the pixel data is a corrupt header.
  bmp.pixels = Bytes({2, 1, 0, 0});
  bmp.clrUsed = 4;
  EXPECT_NE(Refusal(bmp).find("palette overlaps the pixel data"), std::string::npos) << Refusal(bmp);
}

TEST(BitmapForms, SizeBounds) {
  Bmp wide;
  wide.width = BitmapMaxSide;
  wide.pixels.assign(static_cast<size_t>(BitmapMaxSide) * 3, '\x7f');
  TBitmap b;
  Load(b, wide);
  EXPECT_EQ(b.Width(), BitmapMaxSide);
  wide.width = BitmapMaxSide + 1;
  wide.pixels.resize(wide.pixels.size() + 4);
  EXPECT_NE(Refusal(wide).find("larger than 32768 pixels a side"), std::string::npos) << Refusal(wide);

  // Run-length data of two bytes may claim any size: the pixel count bound
  // holds. At the bound the image decodes, all black.
  Bmp rle;
  rle.bitCount = 8;
  rle.compression = 1;
  rle.palette = {0xFFFFFF};
  rle.pixels = Bytes({0, 1});
  rle.width = 16384;
  rle.height = static_cast<int32_t>(BitmapMaxPixels / 16384);
  Load(b, rle);
  EXPECT_EQ(b.Height(), 4096);
  EXPECT_EQ(Pixel(b, 16383, 4095), Black);
  rle.height += 1;
  EXPECT_NE(Refusal(rle).find("pixels in all"), std::string::npos) << Refusal(rle);

  Bmp zero;
  zero.height = 0;
  EXPECT_NE(Refusal(zero).find("not positive"), std::string::npos);
}

TEST(BitmapForms, TruncatedPixelDataIsRefused) {
  Bmp bmp;
  bmp.width = 2;
  bmp.height = 2;
  bmp.pixels = std::string(15, '\0');  // one byte short of two padded rows
  EXPECT_NE(Refusal(bmp).find("pixel data runs past the end of the file"), std::string::npos) << Refusal(bmp);
  bmp.pixels = std::string(16, '\0');
  bmp.offset = 1 << 20;
  EXPECT_NE(Refusal(bmp).find("pixel data lies outside the file"), std::string::npos) << Refusal(bmp);
  bmp.offset = 20;
  EXPECT_NE(Refusal(bmp).find("inside the header"), std::string::npos) << Refusal(bmp);
  // Every prefix of a valid file is refused cleanly.
  bmp.offset = -1;
  const std::string whole = bmp.Bytes();
  for (size_t n = 0; n < whole.size(); ++n) {
    TBitmap b;
    EXPECT_THROW(b.LoadFromBytes(reinterpret_cast<const uint8_t*>(whole.data()), n), EInvalidGraphic) << n;
  }
}

// Pixels an RLE image does not write are black, also where palette colour 0
// is not.
TEST(BitmapForms, RunLengthEscapes) {
  Bmp rle8;
  rle8.width = 5;
  rle8.height = 3;
  rle8.bitCount = 8;
  rle8.compression = 1;
  rle8.palette = {0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF};
  rle8.pixels = Bytes({2, 1,           // bottom row: two red
                       0, 3, 2, 3, 2, 0,  // literal green, blue, green + pad
                       0, 0,           // end of line
                       0, 2, 1, 1,     // delta: skip the middle row's start and a row
                       3, 3,           // top row from x = 1: three blue
                       0, 1});
  TBitmap b;
  Load(b, rle8);
  EXPECT_EQ(Pixel(b, 0, 2), Red);
  EXPECT_EQ(Pixel(b, 1, 2), Red);
  EXPECT_EQ(Pixel(b, 2, 2), Green);
  EXPECT_EQ(Pixel(b, 3, 2), Blue);
  EXPECT_EQ(Pixel(b, 4, 2), Green);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(Pixel(b, x, 1), Black) << x;
  EXPECT_EQ(Pixel(b, 0, 0), Black);
  EXPECT_EQ(Pixel(b, 1, 0), Blue);
  EXPECT_EQ(Pixel(b, 3, 0), Blue);
  EXPECT_EQ(Pixel(b, 4, 0), Black);

  // Without an end of bitmap the data's end ends the image.
  rle8.pixels = Bytes({5, 2});
  Load(b, rle8);
  EXPECT_EQ(Pixel(b, 4, 2), Green);
  EXPECT_EQ(Pixel(b, 0, 1), Black);

  const std::vector<std::pair<std::string, std::string>> bad = {
      {Bytes({6, 1}), "past the end of a row"},
      {Bytes({3, 1, 0, 3, 1, 1, 1, 0}), "past the end of a row"},
      {Bytes({0, 2, 6, 0}), "delta moves past the image"},
      {Bytes({0, 2, 0, 4}), "delta moves past the image"},
      {Bytes({0, 0, 0, 0, 0, 0, 1, 1}), "past the top of the image"},
      {Bytes({0, 4, 1, 1}), "ends inside a literal run"},
      {Bytes({0, 2, 1}), "ends inside a delta"},
      {Bytes({2, 9}), "colour index beyond the 4 colours"},
  };
  for (const auto& [data, reason] : bad) {
    Bmp r = rle8;
    r.pixels = data;
    EXPECT_NE(Refusal(r).find(reason), std::string::npos) << reason << ": " << Refusal(r);
  }

  Bmp rle4 = rle8;
  rle4.bitCount = 4;
  rle4.compression = 2;
  rle4.width = 6;
  rle4.height = 1;
  rle4.pixels = Bytes({3, 0x12, 0, 3, 0x30, 0x10, 0, 1});  // run: red green red; literal: blue white red
  Load(b, rle4);
  const Bgr expected[] = {Red, Green, Red, Blue, White, Red};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(Pixel(b, x, 0), expected[x]) << x;
  rle4.pixels = Bytes({0, 5, 0x12, 0x30, 0xF0, 0, 0, 1});  // the fifth nibble, 15, is past the palette
  EXPECT_NE(Refusal(rle4).find("beyond the 4 colours"), std::string::npos) << Refusal(rle4);
}

TEST(BitmapForms, HeaderFieldsThatAreNotABitmaps) {
  struct Case {
    void (*change)(Bmp&);
    const char* reason;
  } cases[] = {
      {[](Bmp& b) { b.planes = 2; }, "2 planes"},
      {[](Bmp& b) { b.bitCount = 2; }, "2 bits per pixel"},
      {[](Bmp& b) { b.compression = 1; }, "BI_RLE8 needs 8 bits"},
      {[](Bmp& b) { b.compression = 2; }, "BI_RLE4 needs 4 bits"},
      {[](Bmp& b) { b.compression = 4; }, "JPEG"},
      {[](Bmp& b) { b.compression = 9; }, "compression 9"},
      {[](Bmp& b) { b.headerSize = 41; }, "header size 41"},
      {[](Bmp& b) { b.sizeImage = 1000; }, "image size runs past"},
  };
  for (const auto& c : cases) {
    Bmp bmp;
    bmp.pixels = Bytes({0, 0, 0, 0});
    c.change(bmp);
    EXPECT_NE(Refusal(bmp).find(c.reason), std::string::npos) << c.reason << ": " << Refusal(bmp);
  }
  const std::string notBmp = "GIF89a and some more bytes";
  TBitmap b;
  EXPECT_THROW(b.LoadFromBytes(reinterpret_cast<const uint8_t*>(notBmp.data()), notBmp.size()),
               EInvalidGraphic);
}

}  // namespace
