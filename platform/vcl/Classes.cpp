// Component ownership and naming, published-property lists, text lists.
#include "Classes.h"

#include <algorithm>
#include <cstdio>

// The ancestors' entries come first and this class's after, with duplicates kept, so a derived
// list always starts with its base's.
TPropList DerivePropList(const TPropList& ancestors, std::initializer_list<TPropInfo> own) {
  TPropList list = ancestors;
  list.insert(list.end(), own.begin(), own.end());
  return list;
}

const TPropList& TPersistent::StaticPropList() {
  static const TPropList empty;
  return empty;
}

SVD_PUBLISH(TComponent, TPersistent,
            Published("Name", &TComponent::Name, &TComponent::SetName),
            Published("Tag", &TComponent::Tag))

bool IsValidIdent(const std::string& ident) {
  // ASCII letters and underscore only; digits are allowed after the first character.
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (ident.empty() || !alpha(ident[0])) return false;
  return std::all_of(ident.begin() + 1, ident.end(), [&](char c) { return alpha(c) || digit(c); });
}

static bool SameText(const std::string& a, const std::string& b) {
  // Case folding covers ASCII A to Z only.
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

TComponent::TComponent(TComponent* owner) : FOwner(owner) {
  // Joining the owner's list is what makes the owner's destructor delete this component.
  if (FOwner) FOwner->FComponents.push_back(this);
}

TComponent::~TComponent() {
  // Children go last-first; the child's FOwner is cleared before delete so its destructor does not
  // search this list while it is being emptied.
  while (!FComponents.empty()) {
    TComponent* last = FComponents.back();
    FComponents.pop_back();
    last->FOwner = nullptr;
    delete last;
  }
  // A component deleted alone leaves its owner's list, so the owner never deletes it a second
  // time.
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::RemoveComponent(TComponent* child) {
  auto it = std::find(FComponents.begin(), FComponents.end(), child);
  if (it != FComponents.end()) FComponents.erase(it);
}

void TComponent::SetName(const std::string& name) {
  if (name == FName) return;
  if (!name.empty() && !IsValidIdent(name))
    throw EComponentError(Format(SysConst::SInvalidName, {name}));
  // A rename that only changes case skips the lookup, which would otherwise find this component
  // under its own name.
  if (FOwner && !SameText(FName, name)) {
    TComponent* other = FOwner->FindComponent(name);
    if (other && other != this) throw EComponentError(Format(SysConst::SDuplicateName, {name}));
  }
  FName = name;
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  // An empty name never matches, so any number of unnamed children can coexist.
  if (name.empty()) return nullptr;
  for (TComponent* c : FComponents)
    if (SameText(c->FName, name)) return c;
  return nullptr;
}

std::string TStrings::Text() const {
  std::string text;
  for (const std::string& line : FLines) {
    text += line;
    // Every line, the last included, gets CRLF: {"a"} gives "a\r\n" and an empty list gives "".
    text += "\r\n";
  }
  return text;
}

void TStrings::SetText(const std::string& text) {
  FLines.clear();
  // The text stops at its first NUL; when there is none, find gives npos and min gives the size.
  const size_t end = std::min(text.find('\0'), text.size());
  size_t p = 0;
  while (p < end) {
    size_t start = p;
    while (p < end && text[p] != '\r' && text[p] != '\n') ++p;
    FLines.push_back(text.substr(start, p - start));
    // CR, LF or CRLF ends a line and a final terminator adds no empty line: "a\r\n\nb" gives "a",
    // "", "b", but "a\n\rb" also gives an empty line.
    if (p < end && text[p] == '\r') ++p;
    if (p < end && text[p] == '\n') ++p;
  }
}

void TStrings::SaveToFile(const std::string& fileName) const {
  // An empty name is an open failure without calling fopen.
  std::FILE* f = fileName.empty() ? nullptr : std::fopen(fileName.c_str(), "wb");
  if (!f) throw EFCreateError(Format(SysConst::SFCreateError, {fileName}));
  const std::string text = Text();
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The file is closed before either error is thrown, and a failing close also counts, since
  // buffered bytes are flushed there.
  if (std::fclose(f) != 0 || !written) throw EFCreateError(Format(SysConst::SFCreateError, {fileName}));
}

namespace {

// The file's bytes; EFOpenError when it cannot be opened or read.
std::string ReadFileBytes(const std::string& fileName) {
  std::FILE* f = fileName.empty() ? nullptr : std::fopen(fileName.c_str(), "rb");
  if (!f) throw EFOpenError(Format(SysConst::SFOpenError, {fileName}));
  std::string bytes;
  char buf[65536];
  size_t n;
  // A short count is the end of the file (or an error, told below): asking
  // once more would only read the end again.
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    bytes.append(buf, n);
    if (n < sizeof buf) break;
  }
  const bool failed = std::ferror(f) != 0;
  // Closed before the error is thrown, so a failed read leaves no open file behind.
  std::fclose(f);
  if (failed) throw EFOpenError(Format(SysConst::SFOpenError, {fileName}));
  return bytes;
}

}  // namespace

void TStrings::LoadFromFile(const std::string& fileName) { SetText(ReadFileBytes(fileName)); }

// Raw bytes are kept, without the NUL cut and line splitting that TStrings applies.
void TMemoryStream::LoadFromFile(const std::string& fileName) { FData = ReadFileBytes(fileName); }
