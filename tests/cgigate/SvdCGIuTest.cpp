// The gateway's unit and the CGI framework in one process: the test mode's
// environment, the library search, the request read from the environment,
// the answer's form, the framework's error answers, and the page producer
// with the module's tag handler.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "cgi/CGIApp.h"
#include "cgigate/SvdCGIu.h"
#include "support/TestSupport.h"
#include "vcl/SysInit.h"
#include "vcl/SysUtils.h"
#include "win32/winfiles.h"

namespace fs = std::filesystem;

namespace {

// The system's environment, where the gateway writes it (on Windows the C
// run-time's copy, getenv, does not follow it).
std::string Env(const char* name) {
  char buffer[1024];
  SetLastError(ERROR_SUCCESS);
  const DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return "<unset>";
  return std::string(buffer, n < sizeof buffer ? n : 0);
}

void SetArgs(std::vector<std::string> args) {
  static std::vector<std::string> keep;
  static std::vector<char*> argv;
  keep = std::move(args);
  keep.insert(keep.begin(), "SvdCGI");
  argv.clear();
  for (auto& a : keep) argv.push_back(a.data());
  argv.push_back(nullptr);
  InitCommandLine(static_cast<int>(keep.size()), argv.data());
}

// A request with fixed variables, and a response that keeps what was sent.
class FixedRequest : public TWebRequest {
 public:
  std::map<int, std::string> vars;
  std::string GetStringVariable(int index) override { return vars.count(index) ? vars[index] : ""; }
};
class KeptResponse : public TWebResponse {
 public:
  using TWebResponse::TWebResponse;
  int sends = 0;
  void SendResponse() override {
    ++sends;
    FSent = true;
  }
};

}  // namespace

TEST(TestMode, SetCGIEnvWritesTheTestRequest) {
  setenv("HTTP_COOKIE", "from-the-server", 1);
  setenv("REMOTE_ADDR", "10.1.1.1", 1);
  SetCGIEnv("/path", "", "a=1 ");
  const std::map<std::string, std::string> expected = {
      {"REQUEST_METHOD", "GET"}, {"SERVER_PROTOCOL", "HTTP/1.1"}, {"HTTP_HOST", "127.0.0.1"},
      {"HTTP_USER_AGENT", "Mozilla/4.0 (compatible; MSIE 5.5; Windows 98)"}, {"REMOTE_ADDR", "127.0.0.1"},
      {"SERVER_PORT", "80"}, {"HTTP_CONNECTION", "Keep-Alive"}, {"HTTP_COOKIE", ""}, {"URL", ""},
      {"PATH_INFO", "/path"}, {"PATH_TRANSLATED", ""}, {"QUERY_STRING", "a=1 "}};
  for (const auto& [name, value] : expected) EXPECT_EQ(Env(name.c_str()), value) << name;
  EXPECT_STREQ(CGIVarNames[3], "QUERY_STRING");
  EXPECT_STREQ(CGIVarNames[21], "REMOTE_ADDR");
  EXPECT_STREQ(CGIVarNames[25], "");
  // The table is the framework's numbering.
  for (int i = 0; i < CGIVarCount; ++i) EXPECT_STREQ(CGIVarNames[i], TCGIRequest::VariableName(i)) << i;
}

TEST(TestMode, ArgumentsSplitAtTheFirstQuestionMark) {
  struct Case {
    std::vector<std::string> args;
    std::string pathInfo, query;
  } cases[] = {
      {{"/page?channel=1", "acq=start"}, "/page", "channel=1 acq=start "},
      {{"noquestion"}, "noquestion ", ""},
      {{"?a=1"}, "", "a=1 "},
      {{"/p?a=1?b=2"}, "/p", "a=1?b=2 "},
      {{"/p?a", "", "b"}, "/p", "a  b "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    setenv("PATH_INFO", "old", 1);
    setenv("QUERY_STRING", "old", 1);
    SetArgs(c.args);
    SetTestEnvFromCommandLine();
    EXPECT_EQ(Env("PATH_INFO"), c.pathInfo);
    EXPECT_EQ(Env("QUERY_STRING"), c.query);
    EXPECT_EQ(Env("PATH_TRANSLATED"), "");
  }
  // Without arguments nothing is written, nor with a web server's arguments.
  setenv("PATH_INFO", "kept", 1);
  SetArgs({});
  SetTestEnvFromCommandLine();
  EXPECT_EQ(Env("PATH_INFO"), "kept");
  setenv("GATEWAY_INTERFACE", "", 1);
  SetArgs({"/p?a=1"});
  SetTestEnvFromCommandLine();
  unsetenv("GATEWAY_INTERFACE");
  EXPECT_EQ(Env("PATH_INFO"), "kept");
}

TEST(LibrarySearch, CurrentFolderThenEachFolderInOrder) {
  fs::create_directories("a");
  fs::create_directories("b");
  fs::create_directories("c/lib.so");  // a folder of the name does not count
  svdtest::WriteFile("b/lib.so", "");
  svdtest::WriteFile("a/lib.so", "");
  const std::string cwd = fs::current_path().string();
  const std::string d(1, PathDelim);
  struct Case {
    std::string dirs, found;
  } cases[] = {
      {"c;b;a", "b" + d + "lib.so"},
      {"a" + d + ";b", "a" + d + "lib.so"},  // no second delimiter after a final one
      {";;c;;a", "a" + d + "lib.so"},        // empty elements are skipped
      {cwd + d + "b", cwd + d + "b" + d + "lib.so"},
      {"c;nowhere", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FileSearch("lib.so", c.dirs), c.found) << c.dirs;
  svdtest::WriteFile("lib.so", "");
  EXPECT_EQ(FileSearch("lib.so", ".;a"), "lib.so");  // the bare name first
}

TEST(CGIRequest, VariablesByIndexWithTheHttpRetryAndTheBody) {
  clearenv();
  const std::map<std::string, std::string> env = {
      {"QUERY_STRING", "q=1"},
      {"CONTENT_LENGTH", "5"},
      {"HTTP_CONTENT_TYPE", "text/plain"},
      {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
      {"HTTP_URL", "/u"},                       // URL is empty: "HTTP_" put in front
      // Request headers named like the server's own variables stand in for
      // none of them, set empty or not set at all.
      {"HTTP_REMOTE_ADDR", "1.2.3.4"},
      {"SERVER_PORT", ""},
      {"HTTP_SERVER_PORT", "8080"},
      {"HTTP_REQUEST_METHOD", "POST"},
      {"PATH_INFO", ""},
      {"HTTP_PATH_INFO", "/x"},
      {"HTTP_SERVER_PROTOCOL", "HTTP/1.1"},
  };
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  svdtest::WriteFile("body.txt", "0123456789");
  ASSERT_NE(std::freopen("body.txt", "rb", stdin), nullptr);
  TCGIRequest request;
  const std::pair<int, std::string> cases[] = {
      {3, "q=1"}, {16, "5"},  // HTTP_CONTENT_LENGTH is empty: "HTTP_" taken away
      {15, "text/plain"}, {2, "/u"}, {21, ""}, {24, ""}, {0, ""}, {4, ""}, {1, ""}, {29, ""}, {-1, ""},
  };
  for (const auto& [index, value] : cases) EXPECT_EQ(request.GetStringVariable(index), value) << index;
  // The body's length is the server's CONTENT_LENGTH, whatever a header says.
  setenv("HTTP_CONTENT_LENGTH", "8", 1);
  EXPECT_EQ(request.GetStringVariable(16), "8");
  EXPECT_EQ(request.RemoteAddr(), "");
  EXPECT_EQ(request.Query(), "q=1");
  // The body is read only when asked for, and then CONTENT_LENGTH bytes only.
  EXPECT_EQ(std::ftell(stdin), 0);
  EXPECT_EQ(request.Content(), "01234");
  setenv("QUERY_STRING", "later", 1);  // read when asked, at full length
  EXPECT_EQ(request.Query(), "later");
}

TEST(CGIResponse, HeaderBlockOnlyWithAProtocol) {
  FixedRequest request;
  TCGIResponse response(&request);
  response.Content = "<p>x</p>\r\n";
  EXPECT_EQ(response.ResponseText(), "<p>x</p>\r\n");
  request.vars[1] = "HTTP/1.1";
  EXPECT_EQ(response.ResponseText(),
            "Status: 200 OK\r\nContent-Type: text/html\r\nContent-Length: 10\r\nContent:\r\n\r\n<p>x</p>\r\n");
  response.Content.clear();
  EXPECT_EQ(response.ResponseText(), "Status: 200 OK\r\nContent-Type: text/html\r\nContent:\r\n\r\n");
}

namespace {

// A web module whose one default action runs `action`.
class ThrowingModule : public TWebModule {
 public:
  static inline std::function<void()> action;
  explicit ThrowingModule(TComponent* owner) : TWebModule(owner) {
    TWebActionItem* item = AddAction();
    item->Default = true;
    item->OnAction = [](TObject*, TWebRequest*, TWebResponse* response, bool& handled) {
      EXPECT_TRUE(handled);
      response->Content = "partial";
      action();
    };
  }
};

}  // namespace

TEST(CGIApplication, ExceptionsBecomeTheFrameworkAnswers) {
  struct Case {
    std::function<void()> action;
    int status;
    std::vector<std::string> parts;
  } cases[] = {
      {[] {}, 200, {"partial"}},
      {[] { throw EComponentError("''IP::1'' is not a valid component name"); }, 500,
       {"<title>Internal Server Error 500</title>", "Exception: EComponentError<br>",
        "''IP::1'' is not a valid component name"}},
      {[] { throw std::runtime_error("a <b>"); }, 500,
       {"Internal Server Error 500", "Exception: std::runtime_error<br>", "a &lt;b&gt;"}},
      {[] { throw std::vector<int>().at(1); }, 500, {"Exception: std::out_of_range<br>"}},
      {[] { throw 42; }, 500, {"Internal Server Error 500", "Exception: int<br>", "Unknown exception"}},
      {[] { throw EFOpenError("Cannot open file /x/TMP0.$$$"); }, 200,
       {"Cannot open file /x/TMP0.$$$", "/the/path"}},
  };
  for (const auto& c : cases) {
    TCGIApplication app;
    app.CreateForm<ThrowingModule>();
    ThrowingModule::action = c.action;
    FixedRequest request;
    request.vars[4] = "/the/path";
    KeptResponse response(&request);
    app.HandleRequest(&request, &response);
    EXPECT_EQ(response.StatusCode, c.status);
    EXPECT_EQ(response.sends, 1);
    for (const auto& part : c.parts) EXPECT_NE(response.Content.find(part), std::string::npos) << part;
  }
  FixedRequest request;
  request.vars[1] = "HTTP/1.0";
  TCGIResponse response(&request);
  response.StatusCode = 500;
  response.ReasonString = "Internal Server Error";
  EXPECT_EQ(response.ResponseText().substr(0, 35), "Status: 500 Internal Server Error\r\n");
}

TEST(WebModule1, StoredComponentsAndTheTagHandler) {
  TWebModule1 module(nullptr);
  EXPECT_EQ(module.Name(), "WebModule1");
  ASSERT_EQ(module.ActionCount(), 1);
  TWebActionItem* item = module.Actions(0);
  EXPECT_TRUE(item->Default);
  EXPECT_EQ(item->Name, "WebActionItem1");
  EXPECT_TRUE(item->Enabled);
  EXPECT_EQ(item->MethodType, mtAny);
  EXPECT_EQ(item->PathInfo, "");
  EXPECT_EQ(item->Producer, nullptr);
  ASSERT_NE(module.IdLogDebug1, nullptr);
  EXPECT_FALSE(module.IdLogDebug1->Active);
  ASSERT_NE(module.PageProducer1, nullptr);
  EXPECT_EQ(module.FindComponent("pageproducer1"), module.PageProducer1);

  // The template holds no tag: its comment passes unchanged.
  EXPECT_EQ(module.PageProducer1->Content(),
            "<html>\r\n<head><title>SORVEDALE Web CGI Control</title>\r\n</head>\r\n<body>\r\n"
            "   <!-- #test -->\r\n</body>\r\n</html>\r\n");
  // Without a current request the tag gives only its first line.
  EXPECT_EQ(module.PageProducer1->ContentFromString("a<#TEST>b<#other x=1>c"), "aCGI Env Vars: <br />\r\nbc");

  // During a dispatch it lists the variables and the command line.
  SetArgs({"/p?x=<1>"});
  SetCGIEnv("/p", "", "x=<1> ");
  std::string listing;
  item->OnAction = [&](TObject*, TWebRequest*, TWebResponse*, bool&) {
    listing = module.PageProducer1->ContentFromString("<#test>");
  };
  FixedRequest request;
  KeptResponse response(&request);
  EXPECT_TRUE(module.DispatchAction(&request, &response));
  EXPECT_EQ(module.Request(), nullptr);  // only during the dispatch
  EXPECT_EQ(listing.rfind("CGI Env Vars: <br />\r\nREQUEST_METHOD=GET<br />\r\nSERVER_PROTOCOL=HTTP/1.1<br />\r\n", 0),
            0u)
      << listing;
  EXPECT_NE(listing.find("\r\nQUERY_STRING=x=&lt;1&gt; <br />\r\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("\r\nSERVER_PORT=80<br />\r\n=<br />\r\nHTTP_CONNECTION=Keep-Alive<br />\r\n"),
            std::string::npos);
  EXPECT_NE(listing.find("Command line params: <br />\r\n%0=" + ParamStr(0) + "<br />\r\n%1=/p?x=&lt;1&gt;<br />\r\nend"),
            std::string::npos)
      << listing;
  EXPECT_EQ(listing.substr(listing.size() - 3), "end");
}
