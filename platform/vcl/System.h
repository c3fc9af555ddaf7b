// The class library's base layer: TObject and the Short string.
//
// A Short string is the counted string that crosses between the gateway and
// the library and that fills the shared block's slots: one length byte, then
// at most 255 8-bit characters, 256 bytes at full size. Its layout is a wire
// format (the export and the shared block depend on it), so it stays a plain
// struct with no hidden members.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

struct ShortString {
  uint8_t Len;
  char Data[255];

  std::string Str() const { return std::string(Data, Len); }
  void Assign(std::string_view text) {
    Len = static_cast<uint8_t>(text.size() > 255 ? 255 : text.size());
    std::memcpy(Data, text.data(), Len);
  }
};
static_assert(sizeof(ShortString) == 256, "a Short string is 256 bytes");

inline ShortString ToShortString(std::string_view text) {
  ShortString s{};
  s.Assign(text);
  return s;
}

// Root of the class hierarchy: run-time class name and virtual destruction.
class TObject {
 public:
  virtual ~TObject() = default;
  virtual std::string ClassName() const { return "TObject"; }
};

// Gives a class its run-time class name.
#define SVD_CLASS_NAME(Cls) \
  std::string ClassName() const override { return #Cls; }
