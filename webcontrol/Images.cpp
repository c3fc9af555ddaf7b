// BmpFileToPngFile: load the BMP file into a TBitmap, save it with PngUnit.
//
// The existence test is the Windows one (attributes readable and not a
// folder), so a folder named like the BMP file counts as no file.
#include "Images.h"

#include <memory>

#include "png/PngUnit.h"
#include "vcl/Graphics.h"
#include "win32/winfiles.h"

namespace {

bool FileExists(const std::string& fileName) {
  const DWORD attributes = GetFileAttributesA(fileName.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

bool BmpFileToPngFile(const std::string& bmpPath, const std::string& pngPath) {
  if (!FileExists(bmpPath)) return false;
  // Freed whatever LoadFromFile raises; its exception passes out unchanged.
  const auto bitmap = std::make_unique<TBitmap>();
  bitmap->LoadFromFile(bmpPath);
  return SaveBitmapAsPng(pngPath, *bitmap, NoTransparentColor);
}
