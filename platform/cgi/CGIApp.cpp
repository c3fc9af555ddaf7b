// CGI request, response, and the application object.
#include "CGIApp.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#include "CGIOutput.h"
#include "vcl/SysInit.h"
#include "win32/winfiles.h"

TCGIApplication* Application = nullptr;

namespace {

// The variables in the framework's numbering; 25 is the body.
constexpr const char* ServerVariables[WebVar::Count] = {
    "REQUEST_METHOD", "SERVER_PROTOCOL", "URL", "QUERY_STRING", "PATH_INFO", "PATH_TRANSLATED",
    "HTTP_CACHE_CONTROL", "HTTP_DATE", "HTTP_ACCEPT", "HTTP_FROM", "HTTP_HOST",
    "HTTP_IF_MODIFIED_SINCE", "HTTP_REFERER", "HTTP_USER_AGENT", "HTTP_CONTENT_ENCODING",
    "HTTP_CONTENT_TYPE", "HTTP_CONTENT_LENGTH", "HTTP_CONTENT_VERSION", "HTTP_DERIVED_FROM",
    "HTTP_EXPIRES", "HTTP_TITLE", "REMOTE_ADDR", "REMOTE_HOST", "SCRIPT_NAME", "SERVER_PORT", "",
    "HTTP_CONNECTION", "HTTP_COOKIE", "HTTP_AUTHORIZATION"};

// Through the system's own environment block: the command-line test mode
// sets its variables there, and on Windows the C run-time's copy (getenv)
// does not see such changes.
std::string Env(const std::string& name) {
  char small[256];
  DWORD n = GetEnvironmentVariableA(name.c_str(), small, sizeof small);
  if (n < sizeof small) return std::string(small, n);
  std::string value(n, '\0');
  n = GetEnvironmentVariableA(name.c_str(), value.data(), n);
  value.resize(n < value.size() ? n : 0);
  return value;
}

// The variables that the web server itself sets (RFC 3875). A request header
// reaches the program as "HTTP_" + its name, so HTTP_REMOTE_ADDR holds what a
// client wrote in a "Remote-Addr" header: such a variable never stands in for
// one of these.
bool IsServerVariable(const std::string& name) {
  static const char* const names[] = {
      "AUTH_TYPE",    "CONTENT_LENGTH", "CONTENT_TYPE", "GATEWAY_INTERFACE", "PATH_INFO",      "PATH_TRANSLATED",
      "QUERY_STRING", "REMOTE_ADDR",    "REMOTE_HOST",  "REMOTE_IDENT",      "REMOTE_USER",    "REQUEST_METHOD",
      "SCRIPT_NAME",  "SERVER_NAME",    "SERVER_PORT",  "SERVER_PROTOCOL",   "SERVER_SOFTWARE"};
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

std::string StatusText(int code, const std::string& reason) {
  if (!reason.empty()) return std::to_string(code) + " " + reason;
  switch (code) {
    case 200: return "200 OK";
    case 500: return "500 Internal Server Error";
    default: return std::to_string(code);
  }
}

// The class of the exception being handled, readable ("std::runtime_error"),
// for an exception from outside the class library's family.
std::string CurrentExceptionClassName() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (!type) return "Exception";
  int status = 0;
  char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string name = status == 0 && readable ? readable : type->name();
  std::free(readable);
  return name;
}

void HandleServerException(const std::string& className, const std::string& message,
                           TWebResponse* response) {
  response->StatusCode = 500;
  response->ReasonString = "Internal Server Error";
  response->Content =
      "<html><head><title>Internal Server Error 500</title></head>\r\n"
      "<body><h1>Internal Server Error 500</h1>\r\n"
      "<p>Exception: " + HTMLEncode(className) + "<br>\r\n"
      "Message: " + HTMLEncode(message) + "</p>\r\n"
      "</body></html>\r\n";
}

void HandleApplicationError(const std::string& message, TWebRequest* request, TWebResponse* response) {
  response->StatusCode = 200;
  response->ReasonString.clear();
  response->Content =
      "<html><head><title>Application Error</title></head>\r\n"
      "<body><h1>Application Error</h1>\r\n"
      "<p>" + HTMLEncode(message) + "</p>\r\n"
      "<p>Path: " + HTMLEncode(request->PathInfo()) + "</p>\r\n"
      "</body></html>\r\n";
}

TProcedure SavedExitProc = nullptr;

void DoneApplication() {
  ExitProc = SavedExitProc;
  TCGIApplication* app = Application;
  Application = nullptr;
  delete app;
}

}  // namespace

const char* TCGIRequest::VariableName(int index) {
  return (index >= 0 && index < WebVar::Count) ? ServerVariables[index] : "";
}

void TCGIRequest::ReadContent() {
  FContentRead = true;
  // The server's CONTENT_LENGTH, not a "Content-Length" header's word.
  const long length = std::strtol(Env("CONTENT_LENGTH").c_str(), nullptr, 10);
  if (length <= 0) return;
  // Read in pieces: the stated length is the client's word, not a size to
  // reserve up front.
  char buf[65536];
  size_t left = static_cast<size_t>(length);
  while (left > 0) {
    size_t n = std::fread(buf, 1, left < sizeof buf ? left : sizeof buf, stdin);
    if (n == 0) break;
    FContent.append(buf, n);
    left -= n;
  }
}

std::string TCGIRequest::GetStringVariable(int index) {
  if (index == WebVar::Content) {
    if (!FContentRead) ReadContent();
    return FContent;
  }
  const std::string name = VariableName(index);
  if (name.empty()) return {};
  std::string value = Env(name);
  if (value.empty()) {
    if (name.compare(0, 5, "HTTP_") == 0)
      value = Env(name.substr(5));
    else if (!IsServerVariable(name))
      value = Env("HTTP_" + name);
  }
  return value;
}

std::string TCGIResponse::ResponseText() {
  std::string text;
  if (!HTTPRequest()->ProtocolVersion().empty()) {
    text += "Status: " + StatusText(StatusCode, ReasonString) + "\r\n";
    if (!ContentType.empty()) text += "Content-Type: " + ContentType + "\r\n";
    if (!Content.empty()) text += "Content-Length: " + std::to_string(Content.size()) + "\r\n";
    text += "Content:\r\n\r\n";
  }
  return text + Content;
}

void TCGIResponse::SendResponse() {
  if (FSent) return;
  FSent = true;
  WriteAnswer(ResponseText());
}

void TCGIApplication::Run() {
  TCGIRequest request;
  TCGIResponse response(&request);
  HandleRequest(&request, &response);
}

void TCGIApplication::HandleRequest(TWebRequest* request, TWebResponse* response) {
  try {
    if (!FModule && FModuleClass) {
      FModule = FModuleClass(this);
      FModule->DoCreate();
    }
    if (FModule) FModule->DispatchAction(request, response);
  } catch (const EFOpenError& e) {
    HandleApplicationError(e.Message, request, response);
  } catch (const Exception& e) {
    HandleServerException(e.ClassName(), e.Message, response);
  } catch (const std::exception& e) {
    HandleServerException(CurrentExceptionClassName(), e.what(), response);
  } catch (...) {
    HandleServerException(CurrentExceptionClassName(), "Unknown exception", response);
  }
  response->SendResponse();
}

void CGIAppInitialization() {
  Application = new TCGIApplication;
  SavedExitProc = ExitProc;
  ExitProc = DoneApplication;
}
