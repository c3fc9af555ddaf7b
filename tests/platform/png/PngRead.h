// Test helpers for PNG files: decode one with libpng and list its chunks.
// Used by the PngUnit and Images tests to check what SaveBitmapAsPng wrote.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace pngtest {

struct Image {
  bool ok = false;
  uint32_t width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
  std::vector<uint8_t> rgb;  // rows top to bottom, red, green, blue
};

// Fills `img` from the open file; false on a libpng error. No object with a
// destructor lives in this frame (libpng's errors longjmp into it).
inline bool DecodeInto(FILE* f, Image& img) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  img.width = png_get_image_width(png, info);
  img.height = png_get_image_height(png, info);
  img.bitDepth = png_get_bit_depth(png, info);
  img.colorType = png_get_color_type(png, info);
  img.interlace = png_get_interlace_type(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  img.rgb.resize(rowBytes * img.height);
  for (uint32_t y = 0; y < img.height; ++y) png_read_row(png, img.rgb.data() + y * rowBytes, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// Decodes with libpng's own reader, no transformations asked for.
inline Image Decode(const std::string& path) {
  Image img;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return img;
  img.ok = DecodeInto(f, img);
  std::fclose(f);
  return img;
}

struct Chunk {
  std::string type;
  std::string data;
};

inline uint32_t Be32(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
         (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

// The chunks after the signature; empty when the file is not a whole PNG.
inline std::vector<Chunk> Chunks(const std::string& path) {
  const std::string file = svdtest::ReadFile(path);
  std::vector<Chunk> chunks;
  if (file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {};
  size_t at = 8;
  while (at + 12 <= file.size()) {
    const uint32_t length = Be32(file, at);
    if (at + 12 + length > file.size()) return {};
    chunks.push_back({file.substr(at + 4, 4), file.substr(at + 8, length)});
    at += 12 + length;
  }
  if (at != file.size()) return {};
  return chunks;
}

}  // namespace pngtest
