// Action items, the web module's dispatch and HTMLEncode.
#include "HTTPApp.h"

#include <algorithm>

namespace {

// Compares without regard to ASCII case only: bytes outside A..Z compare as they are. The sizes
// are checked first, so std::equal never reads past the end of b.
bool SameText(const std::string& a, const std::string& b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

// The method name is matched without regard to case, so "post" gives mtPost. Any other method, the
// empty one included, gives mtAny, which only an item whose MethodType is mtAny accepts.
TMethodType TWebRequest::MethodType() {
  const std::string method = Method();
  if (SameText(method, "GET")) return mtGet;
  if (SameText(method, "PUT")) return mtPut;
  if (SameText(method, "POST")) return mtPost;
  if (SameText(method, "HEAD")) return mtHead;
  return mtAny;
}

bool TWebActionItem::DispatchAction(TWebRequest* request, TWebResponse* response, bool asDefault) {
  // As the default, only the Default flag counts: Enabled, the method and the path are not
  // checked.
  const bool matches = asDefault ? Default
                                 : Enabled && (MethodType == mtAny || MethodType == request->MethodType()) &&
                                       SameText(PathInfo, request->PathInfo());
  if (!matches) return false;
  // The handler may set this to false; the module then goes on to the next matching item.
  bool handled = true;
  if (OnAction)
    OnAction(this, request, response, handled);
  else if (Producer)
    response->Content = Producer->Content();
  return handled;
}

TWebActionItem* TWebModule::AddAction() {
  FActions.push_back(std::make_unique<TWebActionItem>());
  return FActions.back().get();
}

void TWebModule::DoCreate() {
  if (OnCreate) OnCreate(this);
}

bool TWebModule::DispatchAction(TWebRequest* request, TWebResponse* response) {
  // The destructor clears FRequest and FResponse on every way out, an exception from a handler
  // included. This keeps Request() and Response() nullptr outside a dispatch.
  struct Current {
    TWebModule* module;
    ~Current() { module->FRequest = nullptr, module->FResponse = nullptr; }
  } current{this};
  FRequest = request;
  FResponse = response;
  for (auto& item : FActions)
    if (item->DispatchAction(request, response, false)) return true;
  // Only the first item marked Default is tried, and its result is returned even when it is false.
  for (auto& item : FActions)
    if (item->Default) return item->DispatchAction(request, response, true);
  return false;
}

// For example, "a<b & c" becomes "a&lt;b &amp; c".
std::string HTMLEncode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}
