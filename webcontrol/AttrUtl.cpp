// Tokenising of the query text (see AttrUtl.h). No state: the unit's
// initialisation and finalisation do nothing.
#include "webcontrol/AttrUtl.h"

namespace {

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace

void StripQuotes(std::string& text) {
  if (!text.empty() && text.back() == '"') text.pop_back();
  if (!text.empty() && text.front() == '"') text.erase(0, 1);
}

bool NextAttr(std::string& rest, std::string& name, std::string& value) {
  name.clear();
  value.clear();

  size_t first = 0;
  while (first < rest.size() && IsBlankOrControl(rest[first])) ++first;
  size_t last = rest.size();
  while (last > first && IsBlankOrControl(rest[last - 1])) --last;
  rest = rest.substr(first, last - first);
  if (rest.empty()) return false;

  // A blank ends the parameter only outside double quotes.
  bool quoted = false;
  size_t end = 0;
  while (end < rest.size() && (quoted || rest[end] != ' ')) {
    if (rest[end] == '"') quoted = !quoted;
    ++end;
  }
  std::string param = rest.substr(0, end);
  rest = end < rest.size() ? rest.substr(end + 1) : std::string();

  const size_t eq = param.find('=');
  if (eq == std::string::npos) {
    name = param;
  } else {
    name = param.substr(0, eq);
    value = param.substr(eq + 1);
    StripQuotes(value);
  }
  return !name.empty();
}
