// e2e_pngcheck FILE: decodes a PNG file whole with libpng and prints its
// width, height, bit depth and colour type. Exit status 0 only when every
// row decoded and the file ended as a PNG must; the end-to-end tests use it
// on the images that the web server serves.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: e2e_pngcheck FILE\n");
    return 2;
  }
  FILE* f = std::fopen(argv[1], "rb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    std::fprintf(stderr, "libpng: out of memory\n");
    return 1;
  }
  std::vector<png_byte> pixels;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    // libpng has printed why.
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return 1;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int depth = png_get_bit_depth(png, info);
  const int colour = png_get_color_type(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  pixels.resize(rowBytes * height);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + y * rowBytes;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  std::printf("%u %u %d %d\n", static_cast<unsigned>(width), static_cast<unsigned>(height), depth, colour);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return 0;
}
