// The PNG unit: saves a TBitmap as a PNG file through libpng.
//
// Used by the chromatogram conversion (Images::BmpFileToPngFile). The file
// format is fixed: IHDR (8-bit RGB, no interlace), one uncompressed tEXt
// "Software" chunk, the image data, IEND. Every failure is reported as a
// false result, never as an exception, and leaves no file behind; libpng's
// own messages go nowhere.
#pragma once

#include <cstdint>
#include <string>

#include "vcl/Graphics.h"

// The text of the PNG's "Software" chunk.
extern const char* const PngSoftwareText;

// Writes `bmp` to `pngPath`, creating or replacing the file. A
// `transparentColor` other than NoTransparentColor (536870911) would name a
// transparent colour; no caller has one, so none is ever written (no tRNS).
// True when the whole file was written.
bool SaveBitmapAsPng(const std::string& pngPath, const TBitmap& bmp, uint32_t transparentColor);
