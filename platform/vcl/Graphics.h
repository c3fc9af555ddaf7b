// The class library's bitmap: TBitmap reads a Windows BMP file and keeps its
// pixels as 24-bit rows.
//
// Used by the chromatogram conversion (Images) and by PngUnit, which writes
// the rows out as a PNG file. The input is untrusted (a file written by
// another program): every size, offset and run length in it is checked
// against the file before it is used, and anything that does not fit raises
// EInvalidGraphic. Keep it that way when adding a form: the decoder must never
// read or write outside its buffers, whatever the file says.
//
// Forms read: BITMAPCOREHEADER (12 bytes, OS/2 1.x), OS/2 2.x headers of 16
// and 64 bytes, BITMAPINFOHEADER (40) and its 52- and 56-byte extensions,
// BITMAPV4HEADER (108) and BITMAPV5HEADER (124); 1, 4 and 8 bits per pixel
// with a palette, 16 bits (5-5-5 by default, or bit-field masks), 24 bits and
// 32 bits (8-8-8 by default, or bit-field masks); BI_RLE8 and BI_RLE4;
// bottom-up and top-down rows. Pixels an RLE bitmap leaves unwritten (delta
// moves, early end of line or of bitmap) are black.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "SysUtils.h"
#include "System.h"

// The largest bitmap accepted: each side at most BitmapMaxSide pixels and at
// most BitmapMaxPixels pixels in all (64 Mi pixels, 192 MiB of 24-bit rows).
// A run-length file of a few bytes can claim any size, so the bound is what
// keeps a hostile file from taking the process's memory.
inline constexpr int BitmapMaxSide = 32768;
inline constexpr int64_t BitmapMaxPixels = int64_t{1} << 26;
// A file larger than this is refused before it is read: the largest bitmap
// within the bounds above, with its palette, takes about 256 MiB.
inline constexpr int64_t BitmapMaxFileSize = int64_t{1} << 30;
// A pixel density above this (pixels per metre, about 25,400 dpi) is past any
// real device and marks the header as corrupt.
inline constexpr int32_t BitmapMaxDensity = 1000000;

class TBitmap : public TObject {
 public:
  SVD_CLASS_NAME(TBitmap)

  TBitmap() = default;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  // Reads the BMP file. The file is opened for reading only. EFOpenError
  // "Cannot open file %s" when it cannot be opened or read; EInvalidGraphic
  // when it is not a bitmap this class reads. On an exception the bitmap
  // keeps what it held before.
  void LoadFromFile(const std::string& fileName);
  // The same for a BMP file image held in memory.
  void LoadFromBytes(const uint8_t* data, size_t size);

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // A new black bitmap of the given size (EInvalidGraphic past the bounds).
  void SetSize(int width, int height);
  // Row `row` (0 = top) of Width() pixels, 3 bytes each: blue, green, red.
  // EInvalidGraphic "Scan line index out of range" outside 0..Height()-1.
  const uint8_t* ScanLine(int row) const;
  uint8_t* ScanLine(int row);

 private:
  struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  using PixelBuffer = std::unique_ptr<uint8_t[], FreeDeleter>;

  int FWidth = 0;
  int FHeight = 0;
  PixelBuffer FPixels;
};
