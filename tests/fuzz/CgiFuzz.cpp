// Fuzz target for what the gateway reads from outside: the CGI environment,
// the request body on standard input and the test mode's command line. One
// input is one whole gateway run inside this process: the unit's
// initialisation, the test mode, the request read from the environment, the
// web module's action (binding a stand-in SvdWeb, FuzzSvdWeb.cpp, that shows
// what it received), the answer, the unit's finalisation.
//
// The input, by lines:
//   NAME=value  sets the environment variable NAME: one of the request's
//               variables, one that the web server itself sets (RFC 3875:
//               GATEWAY_INTERFACE, CONTENT_LENGTH, ...), each also with
//               "HTTP_" in front, as a client's header of that name reaches
//               the program (or taken away, where the name has it); lines
//               naming any other variable are skipped
//   +text       one command-line argument (a lone "+" is an empty one)
//   <text       one line of the request body (each followed by a line end)
//
// Checks: the test mode runs only without GATEWAY_INTERFACE (a web server
// always sets it, and passes some queries as arguments): then it splits the
// joined arguments at the first "?" into PATH_INFO and QUERY_STRING and sets
// the other variables to their test values; with GATEWAY_INTERFACE set, or
// without arguments, no variable changes. The request reads a variable that
// the web server sets as the server set it: an "HTTP_" variable (a client's
// header) never stands in for one, while the other variables are looked up
// once more with "HTTP_" put in front or taken away when they read as empty.
// The body is read only when asked for, and then it is CONTENT_LENGTH (the
// server's, never a header's) bytes of standard input. GetEnvVar reads every
// variable whole. The library gets the server's REMOTE_ADDR and QUERY_STRING
// cut to 255 characters; the answer is the library's page (or the "returned
// nothing" page, its texts escaped) with status 200, behind the header block
// with a right Content-Length only when the server gave a SERVER_PROTOCOL; a
// page of any bytes (the query "raw:" and their hexadecimal digits: zero
// bytes, lone CR or LF, no line end at the end) reaches the answer byte for
// byte; the page file is gone afterwards and nothing of the working folder is
// held open, the library unloaded, the setting written back unchanged.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FuzzHex.h"
#include "FuzzSupport.h"
#include "cgi/CGIApp.h"
#include "cgigate/SvdCGIu.h"
#include "common/WinUtl.h"
#include "vcl/SysInit.h"

namespace {

using namespace svdfuzz;

class CapturedResponse : public TCGIResponse {
 public:
  using TCGIResponse::TCGIResponse;
  void SendResponse() override {
    if (FSent) return;
    FSent = true;
    Text = ResponseText();
  }
  std::string Text;
};

std::string Env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

// The variables that the web server itself sets (RFC 3875, section 4.1).
const std::set<std::string> ServerVariables = {
    "AUTH_TYPE",    "CONTENT_LENGTH", "CONTENT_TYPE", "GATEWAY_INTERFACE", "PATH_INFO",      "PATH_TRANSLATED",
    "QUERY_STRING", "REMOTE_ADDR",    "REMOTE_HOST",  "REMOTE_IDENT",      "REMOTE_USER",    "REQUEST_METHOD",
    "SCRIPT_NAME",  "SERVER_NAME",    "SERVER_PORT",  "SERVER_PROTOCOL",   "SERVER_SOFTWARE"};

bool IsServerVariable(const std::string& name) { return ServerVariables.count(name) > 0; }

// As the request reads a variable: a server's variable as it is; any other
// once more with "HTTP_" put in front, or taken away, when it reads as empty.
std::string RequestVar(const std::string& name) {
  const std::string v = Env(name);
  if (!v.empty() || IsServerVariable(name)) return v;
  return Env(name.compare(0, 5, "HTTP_") == 0 ? name.substr(5) : "HTTP_" + name);
}

// The variables an input may set, and whether each is set and to what.
using Environment = std::map<std::string, std::optional<std::string>>;
Environment Snapshot(const std::set<std::string>& names) {
  Environment env;
  for (const std::string& name : names) {
    const char* v = std::getenv(name.c_str());
    env[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  return env;
}

struct Setup {
  std::set<std::string> names;  // the variables an input may set
  std::string ini;
  std::vector<std::string> entries;
  Setup() {
    const std::string& dir = WorkDir();
    std::vector<std::string> all(std::begin(CGIVarNames), std::end(CGIVarNames));
    all.insert(all.end(), ServerVariables.begin(), ServerVariables.end());
    for (const std::string& name : all) {
      if (name.empty()) continue;
      names.insert(name);
      names.insert(name.compare(0, 5, "HTTP_") == 0 ? name.substr(5) : "HTTP_" + name);
    }
    ini = "[Env]\r\nSvdWebDLLDir=" SVD_FUZZ_SVDWEB_DIR "/\r\n";
    WriteText(dir + ModuleIniFileName(), ini);
    entries = Entries(dir);
  }
};

}  // namespace

int CgiFuzzOne(const uint8_t* data, size_t size) {
  const InWorkDir here;
  static Setup setup;
  for (const std::string& name : setup.names) unsetenv(name.c_str());
  std::vector<std::string> args{"SvdCGI"};
  std::string body;
  Lines in(data, size);
  std::string line;
  for (bool more = true; more;) {
    more = in.Next(line);
    if (!more) line = in.Rest();
    if (line.empty()) continue;
    if (line[0] == '+') {
      args.push_back(line.substr(1).c_str());  // arguments are C strings
    } else if (line[0] == '<') {
      body += line.substr(1) + "\n";
    } else if (const size_t eq = line.find('='); eq != std::string::npos && setup.names.count(line.substr(0, eq))) {
      setenv(line.substr(0, eq).c_str(), line.c_str() + eq + 1, 1);
    }
  }
  const std::string bodyFile = WorkDir() + "body";
  WriteText(bodyFile, body);
  Check(std::freopen(bodyFile.c_str(), "rb", stdin) != nullptr, "cannot put the body on standard input");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  InitCommandLine(static_cast<int>(args.size()), argv.data());

  const Environment before = Snapshot(setup.names);
  GatewayInitialization();
  SetTestEnvFromCommandLine();
  if (args.size() > 1 && !before.at("GATEWAY_INTERFACE")) {
    std::string joined;
    for (size_t i = 1; i < args.size(); ++i) joined += args[i] + " ";
    const size_t question = joined.find('?');
    Check(Env("PATH_INFO") == joined.substr(0, question), "the test mode's PATH_INFO is " + Env("PATH_INFO"));
    Check(Env("QUERY_STRING") == (question == std::string::npos ? "" : joined.substr(question + 1)),
          "the test mode's QUERY_STRING is " + Env("QUERY_STRING"));
    for (int i = 0; i < CGIVarCount; ++i) {
      const std::string name = CGIVarNames[i];
      if (name.empty() || name == "PATH_INFO" || name == "QUERY_STRING") continue;
      Check(std::getenv(name.c_str()) && Env(name) == CGIVarDefaults[i], "the test mode's " + name + " is " + Env(name));
    }
  } else {
    Check(Snapshot(setup.names) == before, "the command line changed the request of a web server");
  }
  for (const std::string& name : setup.names)
    Check(GetEnvVar(name) == Env(name), "GetEnvVar does not read " + name + " whole");

  std::string answer, content;
  {
    TCGIApplication app;
    app.CreateForm<TWebModule1>();
    TCGIRequest request;
    for (int i = 0; i < CGIVarCount; ++i)
      if (i != WebVar::Content)
        Check(request.GetStringVariable(i) == RequestVar(CGIVarNames[i]),
              std::string("the request's ") + CGIVarNames[i] + " is " + request.GetStringVariable(i));
    CapturedResponse response(&request);
    app.HandleRequest(&request, &response);
    answer = response.Text;
    content = response.Content;
    Check(response.StatusCode == 200, "status " + std::to_string(response.StatusCode) + ": " + content);
    Check(std::ftell(stdin) == 0, "the body was read though nothing asked for it");
    const std::string length = Env("CONTENT_LENGTH"), got = request.Content();
    if (length.empty())
      Check(got.empty(), "a body was read without CONTENT_LENGTH");
    else if (length.size() < 10 && length.find_first_not_of("0123456789") == std::string::npos)
      Check(got == body.substr(0, std::stoul(length)), "the body is not CONTENT_LENGTH bytes of the input");
    else
      Check(body.compare(0, got.size(), got) == 0, "the body is not the input's first bytes");
  }
  GatewayFinalization();
  InitCommandLine(0, nullptr);

  const std::string addr = Env("REMOTE_ADDR"), query = Env("QUERY_STRING");
  const std::string received = query.substr(0, 255);
  if (received.find("nofile") != std::string::npos)
    Check(content == "<html><head><title>Error</title></head><body>\r\nWebRequestAnswer(" + HtmlEscape(addr) + ", " +
                         HtmlEscape(query) + ") returned nothing.\r\n</body></html>\r\n",
          "the returned-nothing page is: " + content);
  else if (received.compare(0, 4, "raw:") == 0)
    Check(content == Unhex(received.substr(4)), "the answer is not the page byte for byte: " + content);
  else
    Check(content == "<html><body>\r\n" + Hex(addr.substr(0, 255)) + "\r\n" + Hex(received) +
                         "\r\n</body></html>\r\n",
          "the page relayed is not the library's page for its address and query: " + content);
  const std::string header = "Status: 200 OK\r\nContent-Type: text/html\r\n" +
                             (content.empty() ? "" : "Content-Length: " + std::to_string(content.size()) + "\r\n") +
                             "Content:\r\n\r\n";
  Check(answer == (Env("SERVER_PROTOCOL").empty() ? content : header + content), "the answer's form");

  Check(DLLHandle == nullptr, "the library is still loaded");
  Check(ReadText(WorkDir() + ModuleIniFileName()) == setup.ini, "the setting was not written back as it was");
  Check(std::freopen("/dev/null", "rb", stdin) != nullptr, "cannot take the body off standard input");
  std::remove(bodyFile.c_str());
  Check(Entries(WorkDir()) == setup.entries, "the request left files behind in the working folder");
  const std::vector<std::string> open = OpenFilesUnder(WorkDir());
  Check(open.empty(), "the gateway's end left " + (open.empty() ? "" : open[0]) + " open");
  return 0;
}

#ifdef SVD_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return CgiFuzzOne(data, size); }
#endif
