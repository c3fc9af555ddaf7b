// The CGI application: the request read from the process environment and
// standard input, the response written to standard output, and the
// application object that creates the web module and answers one request.
//
// Used by the gateway's main block. `Application` exists between
// CGIAppInitialization and the exit procedures: the unit hooks an exit
// procedure that frees it (and with it the web module), so it is gone before
// any unit finalisation runs. The answer is written exactly once, after the
// action handler, also when the handler raised.
#pragma once

#include <string>

#include "HTTPApp.h"

// The request of a CGI process. Its variables are read from the environment
// whenever asked, by their index in the framework's table; a variable that
// reads as empty is looked up once more with "HTTP_" taken away where the
// name has it, or put in front of it, except for the variables that the web
// server itself sets (REMOTE_ADDR, QUERY_STRING, REQUEST_METHOD, ...): a
// request header never stands in for those. The body (index 25) is the
// CONTENT_LENGTH bytes of standard input, read when it is first asked for;
// nothing else reads standard input, so an unread body is never held.
class TCGIRequest : public TWebRequest {
 public:
  std::string ClassName() const override { return "TCGIRequest"; }
  std::string GetStringVariable(int index) override;
  // The environment variable behind `index`; empty for the body's index.
  static const char* VariableName(int index);

 private:
  void ReadContent();
  bool FContentRead = false;
  std::string FContent;
};

// The response of a CGI process. With a SERVER_PROTOCOL in the request the
// answer opens with the header lines "Status: ...", "Content-Type: ...",
// "Content-Length: ..." (only for content that is not empty) and
// "Content:", each ended by CR LF, and an empty line; the content follows.
// Without one only the content is written. Once the answer is out, a
// termination signal waits for the end of the exit steps (see CGIOutput.h).
class TCGIResponse : public TWebResponse {
 public:
  using TWebResponse::TWebResponse;
  std::string ClassName() const override { return "TCGIResponse"; }
  void SendResponse() override;
  // The answer as SendResponse writes it.
  std::string ResponseText();
};

class TCGIApplication : public TComponent {
 public:
  TCGIApplication() : TComponent(nullptr) {}
  std::string ClassName() const override { return "TCGIApplication"; }

  void Initialize() {}
  // Registers the web module class; the module is made when a request comes.
  template <class T> void CreateForm() {
    FModuleClass = [](TComponent* owner) -> TWebModule* { return new T(owner); };
  }
  // Reads the request, answers it and writes the response.
  void Run();
  // Answers one request: creates the web module on first use (owned by the
  // application), dispatches, and turns an exception that leaves the
  // handler into the framework's error answer: EFOpenError into the
  // application-error page (status 200) and every other exception into the
  // server-error page (status 500), which names the exception's class: the
  // class library's class name, or the C++ type for any other exception.
  void HandleRequest(TWebRequest* request, TWebResponse* response);

 private:
  TWebModule* (*FModuleClass)(TComponent* owner) = nullptr;
  TWebModule* FModule = nullptr;
};

extern TCGIApplication* Application;

// The unit's initialisation: creates Application and hooks the exit
// procedure that frees it.
void CGIAppInitialization();
