// libpng is loaded by the first PNG write and not before: SvdWeb writes an
// image for some requests only, and the others must not pay for loading
// libpng and zlib. This test program, like SvdWeb, is linked so that it
// records no dependency on libpng (see delayload.cmake).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "png/PngUnit.h"
#include "support/TestSupport.h"

namespace {

// Is a libpng mapped into this process?
bool LibPngLoaded() { return svdtest::ReadFile("/proc/self/maps").find("/libpng") != std::string::npos; }

uint32_t Be32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
         uint32_t(uint8_t(s[at + 3]));
}

// One process, in this order: SvdWeb loaded and unloaded, then the first
// write (so both start from a process without libpng).
TEST(PngDelayLoad, LibPngComesWithTheFirstWriteNotWithTheLibrary) {
  ASSERT_FALSE(LibPngLoaded()) << "the test program itself depends on libpng";

  void* lib = dlopen((svdtest::BuildDir() + "/SvdWeb.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  EXPECT_FALSE(LibPngLoaded()) << "loading SvdWeb.so loaded libpng";
  EXPECT_EQ(dlclose(lib), 0);

  TBitmap bmp;
  bmp.SetSize(3, 2);
  ASSERT_TRUE(SaveBitmapAsPng("first.png", bmp, 536870911));
  EXPECT_TRUE(LibPngLoaded());
  const std::string png = svdtest::ReadFile("first.png");
  ASSERT_GE(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(Be32(png, 16), 3u);
  EXPECT_EQ(Be32(png, 20), 2u);
  EXPECT_EQ(png[24], 8);  // bit depth
  EXPECT_EQ(png[25], 2);  // colour type RGB
}

}  // namespace
