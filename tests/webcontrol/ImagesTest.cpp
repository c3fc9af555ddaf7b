// BmpFileToPngFile: a missing BMP gives false and touches nothing, a good
// one becomes a PNG with the same pixels (replacing any file there), a bad
// one raises the bitmap's exception and writes nothing, and an unwritable
// PNG path gives false.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/png/PngRead.h"
#include "support/TestSupport.h"
#include "vcl/Graphics.h"
#include "webcontrol/Images.h"

namespace {

namespace fs = std::filesystem;

std::string Suite(const std::string& name) { return svdtest::TestDataDir() + "/bmpsuite/" + name; }

bool PngShowsBitmap(const std::string& pngPath, const std::string& bmpPath) {
  TBitmap bmp;
  bmp.LoadFromFile(bmpPath);
  const pngtest::Image png = pngtest::Decode(pngPath);
  if (!png.ok || png.width != uint32_t(bmp.Width()) || png.height != uint32_t(bmp.Height())) return false;
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x)
      for (int c = 0; c < 3; ++c)
        if (png.rgb[(size_t(y) * bmp.Width() + x) * 3 + c] != bmp.ScanLine(y)[3 * x + 2 - c]) return false;
  return true;
}

TEST(BmpFileToPngFile, ConvertsAndReplacesAnExistingPng) {
  EXPECT_TRUE(BmpFileToPngFile(Suite("g/pal8rle.bmp"), "IP10_0_0_7_4.png"));
  EXPECT_TRUE(PngShowsBitmap("IP10_0_0_7_4.png", Suite("g/pal8rle.bmp")));
  EXPECT_TRUE(BmpFileToPngFile(Suite("g/rgb24.bmp"), "IP10_0_0_7_4.png"));
  EXPECT_TRUE(PngShowsBitmap("IP10_0_0_7_4.png", Suite("g/rgb24.bmp")));
  // The BMP file is left where it was.
  EXPECT_TRUE(fs::exists(Suite("g/rgb24.bmp")));
}

TEST(BmpFileToPngFile, NoBmpFileGivesFalseAndWritesNothing) {
  fs::create_directory("folder.bmp");
  svdtest::WriteFile("kept.png", "old");
  for (const std::string bmp : {"missing.bmp", "folder.bmp", "no-folder/x.bmp"}) {
    EXPECT_FALSE(BmpFileToPngFile(bmp, "new.png")) << bmp;
    EXPECT_FALSE(BmpFileToPngFile(bmp, "kept.png")) << bmp;
  }
  EXPECT_FALSE(fs::exists("new.png"));
  EXPECT_EQ(svdtest::ReadFile("kept.png"), "old");
}

TEST(BmpFileToPngFile, InvalidBmpRaisesAndWritesNothing) {
  for (const char* name : {"b/badrle.bmp", "b/shortfile.bmp", "q/rgb24png.bmp"}) {
    try {
      BmpFileToPngFile(Suite(name), "bad.png");
      ADD_FAILURE() << name;
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(e.ClassName(), "EInvalidGraphic");
    }
    EXPECT_FALSE(fs::exists("bad.png")) << name;
  }
}

TEST(BmpFileToPngFile, UnwritablePngPathGivesFalse) {
  EXPECT_FALSE(BmpFileToPngFile(Suite("g/rgb24.bmp"), "no-such-folder/x.png"));
  EXPECT_FALSE(fs::exists("no-such-folder"));
}

}  // namespace
