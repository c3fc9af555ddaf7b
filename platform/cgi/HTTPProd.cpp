// Tag replacement of the page producer.
#include "HTTPProd.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

// The name is uppercased first, so "image" gives tgImage. Every name outside the six known ones
// gives tgCustom.
TTag TagKind(const std::string& name) {
  const std::string upper = Upper(name);
  if (upper == "LINK") return tgLink;
  if (upper == "IMAGE") return tgImage;
  if (upper == "TABLE") return tgTable;
  if (upper == "IMAGEMAP") return tgImageMap;
  if (upper == "OBJECT") return tgObject;
  if (upper == "EMBED") return tgEmbed;
  return tgCustom;
}

}  // namespace

std::string TPageProducer::Content() { return ContentFromString(HTMLDoc.Text()); }

std::string TPageProducer::ContentFromString(const std::string& text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find("<#", pos);
    const size_t close = open == std::string::npos ? std::string::npos : text.find('>', open);
    // A "<#" with no later '>' is not a tag, so the rest of the text is copied unchanged and the
    // scan ends.
    if (close == std::string::npos) {
      out.append(text, pos, std::string::npos);
      break;
    }
    out.append(text, pos, open - pos);
    // For example, "<#LINK  href x>" gives inner "LINK  href x", name "LINK" and the params "href"
    // and "x".
    const std::string inner = text.substr(open + 2, close - open - 2);
    size_t p = 0;
    while (p < inner.size() && !IsBlank(inner[p])) ++p;
    const std::string name = inner.substr(0, p);
    TStringList params;
    while (p < inner.size()) {
      while (p < inner.size() && IsBlank(inner[p])) ++p;
      const size_t start = p;
      while (p < inner.size() && !IsBlank(inner[p])) ++p;
      // A run of blanks yields no empty parameter.
      if (p > start) params.Add(inner.substr(start, p - start));
    }
    std::string replaceText;
    // Without a handler, or when the handler sets nothing, the tag becomes the empty text.
    if (OnHTMLTag) OnHTMLTag(this, TagKind(name), name, &params, replaceText);
    out += replaceText;
    // The first '>' after "<#" ends the tag, so a parameter can never contain '>'.
    pos = close + 1;
  }
  return out;
}
