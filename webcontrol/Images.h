// The chromatogram image: the data station's BMP file turned into the PNG
// file that the control page shows.
//
// Used by the page composition (WebControlu). A missing BMP file is a plain
// False; a BMP file that exists but cannot be read as a bitmap raises the
// bitmap's exception (EFOpenError, EInvalidGraphic) out of BmpFileToPngFile,
// which callers let pass.
#pragma once

#include <cstdint>
#include <string>

// The transparent-colour argument that tells PngUnit the image has none: a
// value outside the 24-bit colour range.
inline constexpr uint32_t NoTransparentColor = 536870911;

// Converts the BMP file at bmpPath into a PNG file at pngPath (created or
// replaced). False when no file exists at bmpPath (nothing is read or
// written) or when the PNG cannot be written; True when it was written.
bool BmpFileToPngFile(const std::string& bmpPath, const std::string& pngPath);
