// SaveBitmapAsPng: the file it writes (chunk order, IHDR fields, the
// Software text, every pixel as libpng decodes it, for each BMP form of the
// suite), and its failures (no folder, a write that fails half-way), which
// must give false and leave no file.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <filesystem>

#include "PngRead.h"
#include "png/PngUnit.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t NoTransparent = 536870911;

// True when the PNG's pixels are the bitmap's, byte for byte.
::testing::AssertionResult SamePixels(const pngtest::Image& png, const TBitmap& bmp) {
  if (!png.ok) return ::testing::AssertionFailure() << "libpng could not decode the file";
  if (png.width != uint32_t(bmp.Width()) || png.height != uint32_t(bmp.Height()))
    return ::testing::AssertionFailure() << "size " << png.width << " x " << png.height;
  for (int y = 0; y < bmp.Height(); ++y) {
    const uint8_t* bgr = bmp.ScanLine(y);
    const uint8_t* rgb = png.rgb.data() + size_t(y) * bmp.Width() * 3;
    for (int x = 0; x < bmp.Width(); ++x)
      if (rgb[3 * x] != bgr[3 * x + 2] || rgb[3 * x + 1] != bgr[3 * x + 1] || rgb[3 * x + 2] != bgr[3 * x])
        return ::testing::AssertionFailure() << "pixel " << x << ", " << y;
  }
  return ::testing::AssertionSuccess();
}

TEST(SaveBitmapAsPng, EveryGoodBmpFormGivesTheSamePixels) {
  int files = 0;
  for (const auto& e : fs::directory_iterator(svdtest::TestDataDir() + "/bmpsuite/g")) {
    const std::string name = e.path().filename().string();
    TBitmap bmp;
    bmp.LoadFromFile(e.path().string());
    const std::string png = e.path().stem().string() + ".png";
    ASSERT_TRUE(SaveBitmapAsPng(png, bmp, NoTransparent)) << name;
    const pngtest::Image img = pngtest::Decode(png);
    EXPECT_EQ(img.bitDepth, 8) << name;
    EXPECT_EQ(img.colorType, PNG_COLOR_TYPE_RGB) << name;
    EXPECT_TRUE(SamePixels(img, bmp)) << name;
    ++files;
  }
  EXPECT_EQ(files, 27);
}

TEST(SaveBitmapAsPng, ChunksAreHeaderSoftwareTextDataEnd) {
  TBitmap bmp;
  bmp.LoadFromFile(svdtest::TestDataDir() + "/bmpsuite/g/pal8nonsquare.bmp");
  ASSERT_TRUE(SaveBitmapAsPng("out.png", bmp, NoTransparent));
  const auto chunks = pngtest::Chunks("out.png");
  ASSERT_GE(chunks.size(), 4u);
  EXPECT_EQ(chunks.front().type, "IHDR");
  EXPECT_EQ(chunks[1].type, "tEXt");
  for (size_t i = 2; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i].type, "IDAT") << i;
  EXPECT_EQ(chunks.back().type, "IEND");

  const std::string& ihdr = chunks.front().data;
  ASSERT_EQ(ihdr.size(), 13u);
  EXPECT_EQ(pngtest::Be32(ihdr, 0), 127u);  // width
  EXPECT_EQ(pngtest::Be32(ihdr, 4), 32u);   // height
  EXPECT_EQ(ihdr[8], 8);                    // bit depth
  EXPECT_EQ(ihdr[9], 2);                    // colour type RGB
  EXPECT_EQ(ihdr[10], 0);                   // compression
  EXPECT_EQ(ihdr[11], 0);                   // filter method
  EXPECT_EQ(ihdr[12], 0);                   // no interlace

  // An uncompressed tEXt chunk: keyword, one zero byte, the text.
  EXPECT_EQ(chunks[1].data, std::string("Software") + '\0' + PngSoftwareText);
  EXPECT_NE(std::string(PngSoftwareText), "");
}

// A chromatogram-sized picture with lines of every colour.
TEST(SaveBitmapAsPng, LargePictureRoundTrips) {
  TBitmap bmp;
  bmp.SetSize(640, 400);
  for (int y = 0; y < 400; ++y) {
    uint8_t* row = bmp.ScanLine(y);
    for (int x = 0; x < 640; ++x) {
      row[3 * x] = uint8_t(x * 7 + y);
      row[3 * x + 1] = uint8_t(y * 3);
      row[3 * x + 2] = uint8_t(x ^ y);
    }
  }
  ASSERT_TRUE(SaveBitmapAsPng("big.png", bmp, NoTransparent));
  EXPECT_TRUE(SamePixels(pngtest::Decode("big.png"), bmp));
}

TEST(SaveBitmapAsPng, ExistingFileIsReplaced) {
  svdtest::WriteFile("old.png", std::string(100000, 'x'));
  TBitmap bmp;
  bmp.LoadFromFile(svdtest::TestDataDir() + "/bmpsuite/g/rgb24.bmp");
  ASSERT_TRUE(SaveBitmapAsPng("old.png", bmp, NoTransparent));
  EXPECT_TRUE(SamePixels(pngtest::Decode("old.png"), bmp));
}

TEST(SaveBitmapAsPng, UnwritablePathGivesFalseAndNoFile) {
  TBitmap bmp;
  bmp.LoadFromFile(svdtest::TestDataDir() + "/bmpsuite/g/pal1.bmp");
  svdtest::WriteFile("plain-file", "x");
  fs::create_directory("a-folder");
  for (const std::string path : {"no-such-folder/x.png", "plain-file/x.png", "a-folder", ""}) {
    EXPECT_FALSE(SaveBitmapAsPng(path, bmp, NoTransparent)) << path;
  }
  EXPECT_FALSE(fs::exists("no-such-folder"));
  EXPECT_TRUE(fs::is_directory("a-folder"));
  TBitmap empty;
  EXPECT_FALSE(SaveBitmapAsPng("empty.png", empty, NoTransparent));
  EXPECT_FALSE(fs::exists("empty.png"));
}

#ifndef _WIN32
// A write that fails half-way (the file size limit, in a child so the limit
// stays there) gives false and removes what was written. POSIX-only (fork).
TEST(SaveBitmapAsPng, FailedWriteRemovesThePartialFile) {
  TBitmap bmp;
  bmp.SetSize(640, 400);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 640 * 3; ++x) bmp.ScanLine(y)[x] = uint8_t((x * 131 + y * 71) ^ (x >> 3));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    const bool ok = SaveBitmapAsPng("partial.png", bmp, NoTransparent);
    _exit(ok ? 1 : (fs::exists("partial.png") ? 2 : 0));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported success, 2: left the partial file";
}
#endif

}  // namespace
