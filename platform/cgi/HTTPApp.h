// The CGI web framework's core: the request and the response as seen by an
// action handler, the action items, the web module that dispatches to them,
// and HTMLEncode.
//
// Used by the gateway's web module (cgigate/SvdCGIu) and by the CGI
// application (CGIApp), which supplies the concrete request and response.
// A web module holds its current request and response only while it
// dispatches; outside a dispatch Request() and Response() are nullptr.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Classes.h"

using TNotifyEvent = std::function<void(TObject* Sender)>;

enum TMethodType { mtAny, mtGet, mtPut, mtPost, mtHead };

// Indexes of the request's string variables (see TCGIRequest for the names).
namespace WebVar {
inline constexpr int Method = 0, ProtocolVersion = 1, URL = 2, Query = 3, PathInfo = 4,
                     PathTranslated = 5, ContentLength = 16, RemoteAddr = 21, Content = 25;
inline constexpr int Count = 29;
}  // namespace WebVar

class TWebRequest : public TObject {
 public:
  std::string ClassName() const override { return "TWebRequest"; }
  // Variable `index` (0 .. WebVar::Count - 1) at its full length; the
  // empty text for an index outside the table.
  virtual std::string GetStringVariable(int index) = 0;

  std::string Method() { return GetStringVariable(WebVar::Method); }
  TMethodType MethodType();
  std::string ProtocolVersion() { return GetStringVariable(WebVar::ProtocolVersion); }
  std::string Query() { return GetStringVariable(WebVar::Query); }
  std::string PathInfo() { return GetStringVariable(WebVar::PathInfo); }
  std::string RemoteAddr() { return GetStringVariable(WebVar::RemoteAddr); }
  std::string Content() { return GetStringVariable(WebVar::Content); }
};

class TWebResponse : public TObject {
 public:
  explicit TWebResponse(TWebRequest* request) : FHTTPRequest(request) {}
  std::string ClassName() const override { return "TWebResponse"; }
  TWebRequest* HTTPRequest() const { return FHTTPRequest; }
  // Writes the answer once; later calls do nothing.
  virtual void SendResponse() = 0;
  bool Sent() const { return FSent; }

  int StatusCode = 200;
  std::string ReasonString;  // empty: the usual text of StatusCode
  std::string ContentType = "text/html";
  std::string Content;

 protected:
  bool FSent = false;

 private:
  TWebRequest* FHTTPRequest;
};

// A component that makes the content of a response.
class TCustomContentProducer : public TComponent {
 public:
  using TComponent::TComponent;
  std::string ClassName() const override { return "TCustomContentProducer"; }
  virtual std::string Content() = 0;
};

using THTTPMethodEvent =
    std::function<void(TObject* Sender, TWebRequest* Request, TWebResponse* Response, bool& Handled)>;

class TWebActionItem : public TObject {
 public:
  std::string ClassName() const override { return "TWebActionItem"; }
  bool Default = false;
  std::string Name;
  THTTPMethodEvent OnAction;
  bool Enabled = true;
  TMethodType MethodType = mtAny;
  std::string PathInfo;  // empty: the requests without a path
  TCustomContentProducer* Producer = nullptr;

  // Runs the item when it matches the request (or, with `asDefault`, when it
  // is the default item): Handled is True before the handler is called; an
  // item without a handler answers with its producer's content.
  bool DispatchAction(TWebRequest* request, TWebResponse* response, bool asDefault);
};

class TWebModule : public TComponent {
 public:
  explicit TWebModule(TComponent* owner) : TComponent(owner) {}
  std::string ClassName() const override { return "TWebModule"; }

  TWebActionItem* AddAction();
  int ActionCount() const { return static_cast<int>(FActions.size()); }
  TWebActionItem* Actions(int index) const { return FActions.at(index).get(); }

  TWebRequest* Request() const { return FRequest; }
  TWebResponse* Response() const { return FResponse; }

  // Fires OnCreate; the application calls it once the module and its stored
  // components exist.
  virtual void DoCreate();
  // The first enabled item that matches the request's method and path, else
  // the default item. True when an item handled the request.
  bool DispatchAction(TWebRequest* request, TWebResponse* response);

  bool OldCreateOrder = false;
  TNotifyEvent OnCreate;

 private:
  std::vector<std::unique_ptr<TWebActionItem>> FActions;
  TWebRequest* FRequest = nullptr;
  TWebResponse* FResponse = nullptr;
};

// The text with &, <, > and the double quote written as HTML character
// references.
std::string HTMLEncode(const std::string& text);
