// SvdCGIu: the gateway's web module and its unit state.
//
// The web module TWebModule1 has one default action, which binds the
// library SvdWeb, calls its export WebRequestAnswer with the request's
// remote address and query string and relays the page file that the library
// wrote, byte for byte, as the response. The unit also holds the command-line
// test mode, which writes a CGI environment before the request is read when
// the program runs from a shell (no web server sets GATEWAY_INTERFACE).
// Before changing anything: the library stays loaded from the action until
// GatewayFinalization, which must free it (its own finalisation then saves
// the library's settings) before it writes SvdWebDLLDir back.
#pragma once

#include <string>

#include "cgi/HTTPApp.h"
#include "cgi/HTTPProd.h"
#include "cgi/IdLogDebug.h"
#include "common/SvdWebApi.h"
#include "vcl/System.h"
#include "win32/windows.h"

// The library's file name: "SvdWeb" with the platform's library extension.
inline const std::string SvdWebDLLName = std::string("SvdWeb") + LibExt;

// The CGI variables of the test mode, numbered as the framework's request
// numbers its variables (3 QUERY_STRING, 21 REMOTE_ADDR; 25 is the request
// body, which has no variable), and their test values.
inline constexpr int CGIVarCount = 29;
extern const char* const CGIVarNames[CGIVarCount];
extern const char* const CGIVarDefaults[CGIVarCount];

// The bound export; nullptr until the action binds it.
extern TWebRequestAnswer WebRequestAnswerProc;
// The loaded SvdWeb; nullptr while none is loaded.
extern HMODULE DLLHandle;
// The setting SvdWebDLLDir: folders (separated by ";") searched for the
// library after the current folder; the fallback path is this text followed
// directly by the library's name.
extern ShortString DLLDir;

class TWebModule1 : public TWebModule {
 public:
  // Creates the module with the components and values of its form resource.
  explicit TWebModule1(TComponent* owner);
  std::string ClassName() const override { return "TWebModule1"; }

  TIdLogDebug* IdLogDebug1 = nullptr;
  TPageProducer* PageProducer1 = nullptr;

  // The diagnostic tag handler of PageProducer1 (tag "test").
  void PageProducer1HTMLTag(TObject* Sender, TTag Tag, const std::string& TagString, TStrings* TagParams,
                            std::string& ReplaceText);
  // The default action: bind the library, call it, relay its page.
  void WebModule1WebActionItem1Action(TObject* Sender, TWebRequest* Request, TWebResponse* Response,
                                      bool& Handled);
  void WebModuleCreate(TObject* Sender);
};

// The first existing file (not a folder) among `name` itself and `name` in
// each folder of the ";"-separated `dirList` (empty elements skipped); empty
// text when there is none.
std::string FileSearch(const std::string& name, const std::string& dirList);

// With command-line arguments, when no web server started the program
// (GATEWAY_INTERFACE is not set): joins them (each followed by one blank) and
// writes the test CGI environment, PATH_INFO before the first "?" and
// QUERY_STRING after it. Otherwise it does nothing.
void SetTestEnvFromCommandLine();
// Sets the 29 test variables, then PATH_INFO, PATH_TRANSLATED, QUERY_STRING.
void SetCGIEnv(const std::string& pathInfo, const std::string& pathTranslated,
               const std::string& queryString);

// The unit's initialisation (reads SvdWebDLLDir) and finalisation (frees the
// library, then writes SvdWebDLLDir, also when it is empty).
void GatewayInitialization();
void GatewayFinalization();
