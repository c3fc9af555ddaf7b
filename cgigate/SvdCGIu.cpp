// The gateway's web module, its library binding and page relay, the test
// mode and the unit's initialisation and finalisation.
#include "SvdCGIu.h"

#include <memory>

#include "common/DLLUtl.h"
#include "common/PropUtl.h"
#include "common/WinUtl.h"
#include "vcl/SysInit.h"
#include "vcl/SysUtils.h"

// Matched index by index with CGIVarDefaults. SetCGIEnv sets each pair, and the test tag lists
// every name.
const char* const CGIVarNames[CGIVarCount] = {
    "REQUEST_METHOD", "SERVER_PROTOCOL", "URL", "QUERY_STRING", "PATH_INFO", "PATH_TRANSLATED",
    "HTTP_CACHE_CONTROL", "HTTP_DATE", "HTTP_ACCEPT", "HTTP_FROM", "HTTP_HOST",
    "HTTP_IF_MODIFIED_SINCE", "HTTP_REFERER", "HTTP_USER_AGENT", "HTTP_CONTENT_ENCODING",
    "HTTP_CONTENT_TYPE", "HTTP_CONTENT_LENGTH", "HTTP_CONTENT_VERSION", "HTTP_DERIVED_FROM",
    "HTTP_EXPIRES", "HTTP_TITLE", "REMOTE_ADDR", "REMOTE_HOST", "SCRIPT_NAME", "SERVER_PORT", "",
    "HTTP_CONNECTION", "HTTP_COOKIE", "HTTP_AUTHORIZATION"};

// These values are used only by the command-line test mode: a GET over HTTP/1.1 from and to the
// loopback address on port 80.
const char* const CGIVarDefaults[CGIVarCount] = {
    "GET", "HTTP/1.1", "", "", "", "", "", "", "", "", "127.0.0.1", "", "",
    "Mozilla/4.0 (compatible; MSIE 5.5; Windows 98)", "", "", "", "", "", "", "", "127.0.0.1", "",
    "", "80", "", "Keep-Alive", "", ""};

// Stays null until the first action binds it. The action treats both null and &ProcNotAssigned as
// not bound.
TWebRequestAnswer WebRequestAnswerProc = nullptr;
HMODULE DLLHandle = nullptr;
// Read from the Env section at initialisation and written back at finalisation. The action
// searches it as the second folder for the library.
ShortString DLLDir = {};

namespace {

const char* const EnvSection = "Env";
const char* const DLLDirKey = "SvdWebDLLDir";
const char* const ErrorPageHead = "<html><head><title>Error</title></head><body>";
const char* const ErrorPageTail = "</body></html>";

bool FileExists(const std::string& name) {
  // A missing path gives INVALID_FILE_ATTRIBUTES. Only an existing non-directory counts as a file.
  const DWORD attr = GetFileAttributesA(name.c_str());
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Set in the environment, also when set to the empty text.
bool EnvVarPresent(const char* name) {
  char probe[1];
  // A set, non-empty variable returns its needed size, which is never 0. An empty one returns 0
  // with the error left at the ERROR_SUCCESS set here. So only ERROR_ENVVAR_NOT_FOUND means
  // absent.
  SetLastError(ERROR_SUCCESS);
  return GetEnvironmentVariableA(name, probe, sizeof probe) != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Folds only ASCII A to Z, so "TEST" matches "test".
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The module's form resource: its stored components and property values.
void ReadTWEBMODULE1(TWebModule1& m) {
  m.SetName("WebModule1");
  m.OldCreateOrder = false;
  m.OnCreate = [&m](TObject* sender) { m.WebModuleCreate(sender); };

  TWebActionItem* item = m.AddAction();
  // As the default and only action, it answers every request.
  item->Default = true;
  item->Name = "WebActionItem1";
  item->OnAction = [&m](TObject* sender, TWebRequest* request, TWebResponse* response, bool& handled) {
    m.WebModule1WebActionItem1Action(sender, request, response, handled);
  };

  m.IdLogDebug1 = new TIdLogDebug(&m);
  m.IdLogDebug1->SetName("IdLogDebug1");

  m.PageProducer1 = new TPageProducer(&m);
  m.PageProducer1->SetName("PageProducer1");
  // The template's "#test" comment is the tag that PageProducer1HTMLTag replaces.
  for (const char* line : {"<html>", "<head><title>SORVEDALE Web CGI Control</title>", "</head>", "<body>",
                           "   <!-- #test -->", "</body>", "</html>"})
    m.PageProducer1->HTMLDoc.Add(line);
  m.PageProducer1->OnHTMLTag = [&m](TObject* sender, TTag tag, const std::string& tagString,
                                    TStrings* tagParams, std::string& replaceText) {
    m.PageProducer1HTMLTag(sender, tag, tagString, tagParams, replaceText);
  };
}

}  // namespace

TWebModule1::TWebModule1(TComponent* owner) : TWebModule(owner) { ReadTWEBMODULE1(*this); }

void TWebModule1::WebModuleCreate(TObject*) {}

void TWebModule1::WebModule1WebActionItem1Action(TObject*, TWebRequest* Request, TWebResponse* Response,
                                                 bool&) {
  std::unique_ptr<TStringList> list = std::make_unique<TStringList>();

  bool bound = WebRequestAnswerProc != nullptr && WebRequestAnswerProc != &ProcNotAssigned;
  std::string path;
  if (!bound) {
    // Tries the name as given, then ".", then DLLDir. If the library is not found, the path falls
    // back to DLLDir plus the name, so the error page shows where it looked.
    path = FileSearch(SvdWebDLLName, ".;" + DLLDir.Str());
    if (path.empty()) path = DLLDir.Str() + SvdWebDLLName;
    // The procedure is looked up only after the load succeeds. The handle stays in DLLHandle for
    // GatewayFinalization to free.
    bound = LoadDLL(ToShortString(path), false, DLLHandle) &&
            GetDLLProc(WebRequestAnswerProc, DLLHandle, ToShortString(WebRequestAnswerName), false);
  }
  if (!bound) {
    list->Add(ErrorPageHead);
    list->Add(path + " not found.");
    list->Add(ErrorPageTail);
    Response->Content = list->Text();
    return;
  }

  const ShortString query = ToShortString(Request->Query());
  const ShortString address = ToShortString(Request->RemoteAddr());
  // Zeroed, so a library that writes nothing hands back an empty name.
  ShortString fileName = {};
  // The library answers by writing a page file's path into fileName.
  WebRequestAnswerProc(&address, &query, &fileName);

  const std::string pageFile = fileName.Str();
  // An empty name is never an existing file, so it leads to the error page.
  if (FileExists(pageFile)) {
    // The page's bytes as the library wrote them: a text list would end the
    // page at its first NUL byte and rewrite its line ends.
    std::unique_ptr<TMemoryStream> page = std::make_unique<TMemoryStream>();
    page->LoadFromFile(pageFile);
    // The file is deleted once it has been read, so each page is relayed only once.
    DeleteFileA(pageFile.c_str());
    Response->Content.assign(static_cast<const char*>(page->Memory()), static_cast<size_t>(page->Size()));
  } else {
    list->Add(ErrorPageHead);
    // Address and query come from the client, so both are encoded before going into the page.
    list->Add("WebRequestAnswer(" + HTMLEncode(Request->RemoteAddr()) + ", " + HTMLEncode(Request->Query()) +
              ") returned nothing.");
    list->Add(ErrorPageTail);
    Response->Content = list->Text();
  }
}

void TWebModule1::PageProducer1HTMLTag(TObject*, TTag, const std::string& TagString, TStrings*,
                                       std::string& ReplaceText) {
  // Other tags return with ReplaceText unchanged.
  if (!SameText(TagString, "test")) return;
  ReplaceText = "CGI Env Vars: <br />\r\n";
  if (!Request()) return;
  for (const char* name : CGIVarNames)
    ReplaceText += std::string(name) + "=" + HTMLEncode(GetEnvVar(name)) + "<br />\r\n";
  ReplaceText += "Command line params: <br />\r\n";
  // Lists parameters 0 through ParamCount, which includes the program path. With two arguments,
  // %0, %1 and %2 are listed.
  if (ParamCount() >= 1)
    for (int i = 0; i <= ParamCount(); ++i)
      ReplaceText += "%" + IntToStr(i) + "=" + HTMLEncode(ParamStr(i)) + "<br />\r\n";
  ReplaceText += "end";
}

std::string FileSearch(const std::string& name, const std::string& dirList) {
  if (FileExists(name)) return name;
  size_t pos = 0;
  // Using <= also reads the last entry after the final ';'. For ".;D" it tries ".\name", then
  // "D\name". Empty entries are skipped.
  while (pos <= dirList.size()) {
    size_t end = dirList.find(';', pos);
    if (end == std::string::npos) end = dirList.size();
    std::string dir = dirList.substr(pos, end - pos);
    pos = end + 1;
    if (dir.empty()) continue;
    if (dir.back() != PathDelim) dir += PathDelim;
    if (FileExists(dir + name)) return dir + name;
  }
  return {};
}

void SetTestEnvFromCommandLine() {
  // A web server always sets GATEWAY_INTERFACE, and passes a query without
  // "=" as arguments: its request stands, and the arguments make no test.
  if (ParamCount() == 0 || EnvVarPresent("GATEWAY_INTERFACE")) return;
  std::string joined;
  // Each argument gets a trailing space. For the single argument "/p?a=1", PATH_INFO becomes "/p"
  // and QUERY_STRING becomes "a=1 ".
  for (int i = 1; i <= ParamCount(); ++i) joined += ParamStr(i) + " ";
  const size_t question = joined.find('?');
  if (question == std::string::npos)
    SetCGIEnv(joined, "", "");
  else
    SetCGIEnv(joined.substr(0, question), "", joined.substr(question + 1));
}

void SetCGIEnv(const std::string& pathInfo, const std::string& pathTranslated,
               const std::string& queryString) {
  // All defaults are set first, then these three replace their entries.
  for (int i = 0; i < CGIVarCount; ++i) SetEnvVar(CGIVarNames[i], CGIVarDefaults[i]);
  SetEnvVar("PATH_INFO", pathInfo);
  SetEnvVar("PATH_TRANSLATED", pathTranslated);
  SetEnvVar("QUERY_STRING", queryString);
}

void GatewayInitialization() {
  // The globals are reset before DLLDir is read, so the action always starts unbound.
  WebRequestAnswerProc = nullptr;
  DLLHandle = nullptr;
  DLLDir = {};
  IniReadWriteVar(nullptr, IniModeRead, EnvSection, DLLDirKey, &DLLDir, 's');
}

void GatewayFinalization() {
  // The library is freed only if the action loaded it. The directory is then saved whether or not
  // a load happened.
  if (DLLHandle) FreeDLL(DLLHandle);
  IniReadWriteVar(nullptr, IniModeWrite, EnvSection, DLLDirKey, &DLLDir, 's');
}
