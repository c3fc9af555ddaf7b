// TBitmap: the BMP reader.
//
// The whole file is read into memory, the headers are checked against its
// size, and the pixels are decoded into 24-bit top-down rows. All offsets are
// computed in 64 bits and compared with the file size before any byte is
// read; the run-length decoder checks every run against its row and the
// image. What counts as invalid (and why) is listed at Decode().
#include "Graphics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void Invalid(const std::string& reason) {
  throw EInvalidGraphic("Bitmap image is not valid: " + reason);
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr size_t FileHeaderSize = 14;

// One colour channel of a 16- or 32-bit pixel: its mask, where it starts,
// how many bits it has, and (for at most 8 bits) the 8-bit value of each
// channel value, scaled so that the largest value gives 255.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  uint8_t scale[256] = {};

  void Set(uint32_t m, const char* name, int bitCount) {
    if (m == 0) Invalid(std::string("the ") + name + " bit field is empty");
    if (bitCount == 16 && m > 0xFFFFu)
      Invalid(std::string("the ") + name + " bit field lies outside the 16 bits of a pixel");
    mask = m;
    shift = __builtin_ctz(m);
    const uint32_t run = m >> shift;
    if ((run & (run + 1)) != 0) Invalid(std::string("the ") + name + " bit field is not contiguous");
    bits = 32 - __builtin_clz(run);
    if (bits <= 8) {
      const uint32_t top = run;
      for (uint32_t v = 0; v <= top; ++v) scale[v] = static_cast<uint8_t>((v * 255 + top / 2) / top);
    }
  }
  uint8_t Get(uint32_t pixel) const {
    const uint32_t v = (pixel & mask) >> shift;
    return bits <= 8 ? scale[v] : static_cast<uint8_t>(v >> (bits - 8));
  }
};

struct Palette {
  uint8_t bgr[256][3] = {};
  uint32_t count = 0;  // entries that pixels may use (at most 2^bitCount)
};

// Writes the run-length pixels; y counts rows from the bottom of the image.
class RleWriter {
 public:
  RleWriter(uint8_t* pixels, int64_t width, int64_t height, const Palette& palette)
      : FPixels(pixels), FWidth(width), FHeight(height), FPalette(palette) {}

  // Room for `count` more pixels in the current row, or an exception.
  void Need(int64_t count) const {
    if (FY >= FHeight) Invalid("run-length data runs past the top of the image");
    if (FX + count > FWidth) Invalid("run-length data runs past the end of a row");
  }
  void Put(uint8_t index) {
    if (index >= FPalette.count) FBadIndex = true;
    uint8_t* dst = FPixels + ((FHeight - 1 - FY) * FWidth + FX) * 3;
    std::memcpy(dst, FPalette.bgr[index], 3);
    ++FX;
  }
  void EndOfLine() {
    FX = 0;
    ++FY;
  }
  void Delta(int64_t dx, int64_t dy) {
    if (FX + dx > FWidth || FY + dy > FHeight) Invalid("a run-length delta moves past the image");
    FX += dx;
    FY += dy;
  }
  bool BadIndex() const { return FBadIndex; }

 private:
  uint8_t* FPixels;
  int64_t FWidth, FHeight;
  const Palette& FPalette;
  int64_t FX = 0, FY = 0;
  bool FBadIndex = false;
};

// BI_RLE8 / BI_RLE4 data: pairs (count, colour) for runs, and escapes
// (0, 0) end of line, (0, 1) end of bitmap, (0, 2, dx, dy) delta, and
// (0, n >= 3) followed by n literal pixels padded to a 16-bit boundary.
// Data that ends without the end-of-bitmap escape ends the image there.
void DecodeRle(const uint8_t* data, size_t size, bool rle4, RleWriter& out) {
  size_t i = 0;
  while (i + 2 <= size) {
    const uint8_t count = data[i], value = data[i + 1];
    i += 2;
    if (count > 0) {
      out.Need(count);
      if (rle4) {
        const uint8_t hi = value >> 4, lo = value & 0x0F;
        for (int k = 0; k < count; ++k) out.Put((k & 1) ? lo : hi);
      } else {
        for (int k = 0; k < count; ++k) out.Put(value);
      }
      continue;
    }
    switch (value) {
      case 0:
        out.EndOfLine();
        break;
      case 1:
        return;
      case 2:
        if (i + 2 > size) Invalid("run-length data ends inside a delta");
        out.Delta(data[i], data[i + 1]);
        i += 2;
        break;
      default: {
        const size_t bytes = rle4 ? (value + 1u) / 2u : value;
        if (bytes > size - i) Invalid("run-length data ends inside a literal run");
        out.Need(value);
        for (int k = 0; k < value; ++k) {
          const uint8_t b = data[i + (rle4 ? k / 2 : k)];
          out.Put(rle4 ? ((k & 1) ? (b & 0x0F) : (b >> 4)) : b);
        }
        i += bytes + (bytes & 1u);
        break;
      }
    }
  }
}

// The file header, the info header (a core header's fields widened to the
// same form) and, for bit fields, the masks.
struct BitmapInfo {
  uint32_t headerSize = 0;
  bool core = false;
  bool os2 = false;  // an OS/2 2.x header (16 or 64 bytes)
  int64_t width = 0, height = 0;
  bool topDown = false;
  uint16_t planes = 0, bitCount = 0;
  uint32_t compression = BI_RGB, sizeImage = 0, clrUsed = 0;
  int32_t xDensity = 0, yDensity = 0;
  uint32_t masks[3] = {0, 0, 0};
  uint64_t headerEnd = 0;  // first byte after the header and any masks
};

BitmapInfo ReadInfo(const uint8_t* p, size_t size) {
  if (size < FileHeaderSize + 4) Invalid("the file is too short for a bitmap header");
  if (p[0] != 'B' || p[1] != 'M') Invalid("the file does not begin with \"BM\"");
  const uint32_t fileSize = Le32(p + 2);
  if (fileSize > size) Invalid("the file is shorter than its header says (truncated)");

  BitmapInfo bi;
  bi.headerSize = Le32(p + 14);
  switch (bi.headerSize) {
    case 12: case 16: case 40: case 52: case 56: case 64: case 108: case 124:
      break;
    default:
      Invalid("header size " + std::to_string(bi.headerSize) + " is not one of a bitmap's");
  }
  if (FileHeaderSize + bi.headerSize > size) Invalid("the file ends inside the bitmap header");
  const uint8_t* h = p + FileHeaderSize;
  bi.headerEnd = FileHeaderSize + bi.headerSize;
  if (bi.headerSize == 12) {
    bi.core = true;
    bi.width = Le16(h + 4);
    bi.height = Le16(h + 6);
    bi.planes = Le16(h + 8);
    bi.bitCount = Le16(h + 10);
  } else {
    // Fields past the end of a short OS/2 2.x header are zero.
    uint8_t full[40] = {};
    std::memcpy(full, h, bi.headerSize < 40 ? bi.headerSize : 40);
    bi.width = static_cast<int32_t>(Le32(full + 4));
    const int32_t height = static_cast<int32_t>(Le32(full + 8));
    bi.topDown = height < 0;
    bi.height = height < 0 ? -static_cast<int64_t>(height) : height;
    bi.planes = Le16(full + 12);
    bi.bitCount = Le16(full + 14);
    bi.compression = Le32(full + 16);
    bi.sizeImage = Le32(full + 20);
    bi.xDensity = static_cast<int32_t>(Le32(full + 24));
    bi.yDensity = static_cast<int32_t>(Le32(full + 28));
    bi.clrUsed = Le32(full + 32);
    bi.os2 = bi.headerSize == 16 || bi.headerSize == 64;
    // OS/2 gives 3 and 4 to its Huffman and RLE24 compressions.
    if (bi.os2 && (bi.compression == 3 || bi.compression == 4))
      Invalid("OS/2 compression " + std::to_string(bi.compression) + " is not supported");
    if (bi.compression == BI_BITFIELDS) {
      const uint8_t* m = h + 40;
      if (bi.headerSize == 40) {  // the masks follow the header
        if (bi.headerEnd + 12 > size) Invalid("the file ends inside the bit-field masks");
        bi.headerEnd += 12;
      } else if (bi.headerSize < 52) {
        Invalid("bit fields in a header without masks");
      }
      for (int c = 0; c < 3; ++c) bi.masks[c] = Le32(m + 4 * c);
    }
  }
  return bi;
}

void CheckInfo(const BitmapInfo& bi) {
  if (bi.width <= 0 || bi.height <= 0)
    Invalid("size " + std::to_string(bi.width) + " x " + std::to_string(bi.height) + " is not positive");
  if (bi.width > BitmapMaxSide || bi.height > BitmapMaxSide || bi.width * bi.height > BitmapMaxPixels)
    Invalid("size " + std::to_string(bi.width) + " x " + std::to_string(bi.height) +
            " is larger than " + std::to_string(BitmapMaxSide) + " pixels a side or " +
            std::to_string(BitmapMaxPixels) + " pixels in all");
  if (bi.planes != 1) Invalid(std::to_string(bi.planes) + " planes (a bitmap has 1)");
  const uint16_t bc = bi.bitCount;
  switch (bi.compression) {
    case BI_RGB:
    case BI_RLE8:
    case BI_RLE4:
    case BI_BITFIELDS:
      break;
    case 4:
      Invalid("JPEG compression is not supported");
    case 5:
      Invalid("PNG compression is not supported");
    case 6:
      Invalid("alpha bit fields are not supported");
    default:
      Invalid("compression " + std::to_string(bi.compression) + " is not supported");
  }
  const bool known = bi.core ? (bc == 1 || bc == 4 || bc == 8 || bc == 24)
                             : (bc == 1 || bc == 4 || bc == 8 || bc == 16 || bc == 24 || bc == 32);
  if (!known) Invalid(std::to_string(bc) + " bits per pixel is not supported");
  if (bi.compression == BI_RLE8 && bc != 8) Invalid("BI_RLE8 needs 8 bits per pixel");
  if (bi.compression == BI_RLE4 && bc != 4) Invalid("BI_RLE4 needs 4 bits per pixel");
  if (bi.compression == BI_BITFIELDS && bc != 16 && bc != 32) Invalid("bit fields need 16 or 32 bits per pixel");
  if (bi.topDown && (bi.compression == BI_RLE8 || bi.compression == BI_RLE4))
    Invalid("a run-length bitmap cannot be top-down");
  auto density = [](int32_t d) { return d > BitmapMaxDensity || d < -BitmapMaxDensity; };
  if (density(bi.xDensity) || density(bi.yDensity))
    Invalid("pixel density " + std::to_string(bi.xDensity) + " x " + std::to_string(bi.yDensity) +
            " per metre is out of range");
}

}  // namespace

// Decodes a whole BMP file image. Invalid (EInvalidGraphic): a file shorter
// than its file header says; a header size, plane count, bit count or
// compression that is not a bitmap's (OS/2 Huffman and RLE24, JPEG, PNG and
// alpha bit fields included); a size that is not positive or past the
// bounds; a top-down run-length bitmap; an absurd density; bit-field masks
// that are empty, not contiguous, overlapping or wider than the pixel; an
// explicit palette that overlaps the pixels or leaves the file; pixel data or
// an image size outside the file; run-length data that runs past a row or the
// image; a pixel that uses a colour index beyond the palette.
void TBitmap::LoadFromBytes(const uint8_t* data, size_t size) {
  const BitmapInfo bi = ReadInfo(data, size);
  CheckInfo(bi);
  const int64_t w = bi.width, h = bi.height;
  const uint16_t bc = bi.bitCount;
  const bool rle = bi.compression == BI_RLE8 || bi.compression == BI_RLE4;

  Channel channels[3];  // blue, green, red
  if (bc == 16 || bc == 32) {
    uint32_t r, g, b;
    if (bi.compression == BI_BITFIELDS) {
      r = bi.masks[0], g = bi.masks[1], b = bi.masks[2];
      if ((r & g) | (r & b) | (g & b)) Invalid("the bit fields overlap");
    } else if (bc == 16) {
      r = 0x7C00, g = 0x03E0, b = 0x001F;
    } else {
      r = 0xFF0000, g = 0xFF00, b = 0xFF;
    }
    channels[2].Set(r, "red", bc);
    channels[1].Set(g, "green", bc);
    channels[0].Set(b, "blue", bc);
  }

  // The palette. An explicit colour count must fit before the pixel data and
  // inside the file. The implied full count (a core header, or a count of 0)
  // is cut to the entries that lie before the pixel data, as writers of
  // short palettes expect.
  uint64_t offset = Le32(data + 10);
  Palette palette;
  const uint64_t paletteStart = bi.headerEnd;
  const uint64_t entrySize = bi.core ? 3 : 4;
  if (bc <= 8) {
    uint64_t count;
    if (!bi.core && bi.clrUsed != 0) {
      count = bi.clrUsed;
      const uint64_t end = paletteStart + count * entrySize;
      if (end > size) Invalid("the palette runs past the end of the file");
      if (offset != 0 && offset < end) Invalid("the palette overlaps the pixel data");
    } else {
      count = uint64_t{1} << bc;
      if (offset > paletteStart && offset < paletteStart + count * entrySize)
        count = (offset - paletteStart) / entrySize;
      if (paletteStart + count * entrySize > size) Invalid("the palette runs past the end of the file");
    }
    if (offset == 0) offset = paletteStart + count * entrySize;
    palette.count = static_cast<uint32_t>(count < (1u << bc) ? count : (1u << bc));
    for (uint32_t k = 0; k < palette.count; ++k) {
      const uint8_t* e = data + paletteStart + k * entrySize;
      std::memcpy(palette.bgr[k], e, 3);
    }
  } else if (offset == 0) {
    offset = paletteStart + (bi.core ? 0 : uint64_t{bi.clrUsed} * 4);
  }
  if (offset < bi.headerEnd) Invalid("the pixel data offset lies inside the header");
  if (offset > size) Invalid("the pixel data lies outside the file");
  if (bi.sizeImage != 0 && offset + bi.sizeImage > size)
    Invalid("the image size runs past the end of the file");

  const size_t outStride = static_cast<size_t>(w) * 3;
  const size_t outSize = outStride * static_cast<size_t>(h);
  PixelBuffer pixels(static_cast<uint8_t*>(rle ? std::calloc(outSize, 1) : std::malloc(outSize)));
  if (!pixels) Invalid("not enough memory for " + std::to_string(w) + " x " + std::to_string(h) + " pixels");
  bool badIndex = false;

  if (rle) {
    const size_t available = size - static_cast<size_t>(offset);
    const size_t length = bi.sizeImage != 0 ? bi.sizeImage : available;
    RleWriter writer(pixels.get(), w, h, palette);
    DecodeRle(data + offset, length, bi.compression == BI_RLE4, writer);
    badIndex = writer.BadIndex();
  } else {
    const uint64_t stride = ((static_cast<uint64_t>(w) * bc + 31) / 32) * 4;
    if (stride * static_cast<uint64_t>(h) > size - offset) Invalid("the pixel data runs past the end of the file");
    const uint32_t colours = palette.count;
    for (int64_t r = 0; r < h; ++r) {
      const uint8_t* src = data + offset + r * stride;
      uint8_t* dst = pixels.get() + (bi.topDown ? r : h - 1 - r) * outStride;
      switch (bc) {
        case 8: {
          uint32_t maxIndex = 0;
          for (int64_t x = 0; x < w; ++x) {
            const uint8_t index = src[x];
            maxIndex = index > maxIndex ? index : maxIndex;
            std::memcpy(dst + x * 3, palette.bgr[index], 3);
          }
          if (maxIndex >= colours) badIndex = true;
          break;
        }
        case 1:
        case 4: {
          const int perByte = 8 / bc;
          const uint8_t mask = static_cast<uint8_t>((1u << bc) - 1);
          uint32_t maxIndex = 0;
          for (int64_t x = 0; x < w; ++x) {
            const int sub = static_cast<int>(x % perByte);
            const uint8_t index = (src[x / perByte] >> (8 - bc * (sub + 1))) & mask;
            maxIndex = index > maxIndex ? index : maxIndex;
            std::memcpy(dst + x * 3, palette.bgr[index], 3);
          }
          if (maxIndex >= colours) badIndex = true;
          break;
        }
        case 16:
          for (int64_t x = 0; x < w; ++x) {
            const uint32_t v = Le16(src + 2 * x);
            dst[3 * x] = channels[0].Get(v);
            dst[3 * x + 1] = channels[1].Get(v);
            dst[3 * x + 2] = channels[2].Get(v);
          }
          break;
        case 24:
          std::memcpy(dst, src, outStride);
          break;
        case 32:
          if (bi.compression == BI_RGB) {
            for (int64_t x = 0; x < w; ++x) std::memcpy(dst + 3 * x, src + 4 * x, 3);
          } else {
            for (int64_t x = 0; x < w; ++x) {
              const uint32_t v = Le32(src + 4 * x);
              dst[3 * x] = channels[0].Get(v);
              dst[3 * x + 1] = channels[1].Get(v);
              dst[3 * x + 2] = channels[2].Get(v);
            }
          }
          break;
      }
    }
  }
  if (badIndex)
    Invalid("a pixel uses a colour index beyond the " + std::to_string(palette.count) +
            " colours of the palette");

  FPixels = std::move(pixels);
  FWidth = static_cast<int>(w);
  FHeight = static_cast<int>(h);
}

#ifdef _WIN32
// The C run-time opens files in text mode unless told otherwise; a bitmap is bytes.
constexpr int ReadOnlyFlags = O_RDONLY | O_BINARY;
#else
constexpr int ReadOnlyFlags = O_RDONLY | O_CLOEXEC;
#endif

void TBitmap::LoadFromFile(const std::string& fileName) {
  const int fd = ::open(fileName.c_str(), ReadOnlyFlags);
  if (fd < 0) throw EFOpenError(Format(SysConst::SFOpenError, {fileName}));
  std::vector<uint8_t> bytes;
  bool ok = false;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (st.st_size > BitmapMaxFileSize) {
      ::close(fd);
      Invalid("the file is larger than " + std::to_string(BitmapMaxFileSize) + " bytes");
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    ok = true;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;  // shrank while being read: decode what is there
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  }
  ::close(fd);
  if (!ok) throw EFOpenError(Format(SysConst::SFOpenError, {fileName}));
  LoadFromBytes(bytes.data(), bytes.size());
}

void TBitmap::SetSize(int width, int height) {
  if (width < 0 || height < 0 || width > BitmapMaxSide || height > BitmapMaxSide ||
      int64_t{width} * height > BitmapMaxPixels)
    Invalid("size " + std::to_string(width) + " x " + std::to_string(height) + " is out of range");
  const size_t bytes = static_cast<size_t>(width) * 3 * static_cast<size_t>(height);
  PixelBuffer pixels(static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1)));
  if (!pixels) Invalid("not enough memory");
  FPixels = std::move(pixels);
  FWidth = width;
  FHeight = height;
}

const uint8_t* TBitmap::ScanLine(int row) const {
  if (row < 0 || row >= FHeight) throw EInvalidGraphic("Scan line index out of range");
  return FPixels.get() + static_cast<size_t>(row) * FWidth * 3;
}

uint8_t* TBitmap::ScanLine(int row) {
  return const_cast<uint8_t*>(static_cast<const TBitmap&>(*this).ScanLine(row));
}
