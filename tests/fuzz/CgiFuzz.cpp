// Fuzz target for what the gateway reads from outside: the CGI environment,
// the request body on standard input and the test mode's command line. One
// input is one whole gateway run inside this process: the unit's
// initialisation, the test mode, the request read from the environment, the
// web module's action (binding a stand-in SvdWeb, FuzzSvdWeb.cpp, that shows
// what it received), the answer, the unit's finalisation.
//
// The input, by lines:
//   NAME=value  sets the environment variable NAME, one of the request's
//               variables with or without "HTTP_" (CONTENT_LENGTH among them);
//               lines naming any other variable are skipped
//   +text       one command-line argument (a lone "+" is an empty one)
//   <text       one line of the request body (each followed by a line end)
//
// Checks: the test mode splits the joined arguments at the first "?" into
// PATH_INFO and QUERY_STRING; the library gets the request's remote address
// and query cut to 255 characters; the body is CONTENT_LENGTH bytes of
// standard input; GetEnvVar reads every variable whole; the answer is the
// library's page (or the "returned nothing" page, its texts escaped) with
// status 200 and a right Content-Length, behind the header block only when
// the request has a protocol; a page of any bytes (the query "raw:" and
// their hexadecimal digits) reaches the answer as whole lines up to its
// first zero byte; the page file is gone afterwards, the library unloaded,
// the setting written back unchanged.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

// As the request reads a variable: once more with "HTTP_" put in front, or
// taken away, when it reads as empty.
std::string RequestVar(const std::string& name) {
  const std::string v = Env(name);
  return !v.empty() ? v : Env(name.compare(0, 5, "HTTP_") == 0 ? name.substr(5) : "HTTP_" + name);
}

std::string Hex(const std::string& text) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) out += {Digits[c >> 4], Digits[c & 15]};
  return out;
}

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size() && Digit(hex[i]) >= 0 && Digit(hex[i + 1]) >= 0; i += 2)
    out += static_cast<char>(Digit(hex[i]) * 16 + Digit(hex[i + 1]));
  return out;
}

std::string WithoutLineEnds(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

// A page file of any bytes reaches the answer as lines each ended by CR LF,
// up to its first zero byte, every other byte kept.
void CheckRelayed(const std::string& page, const std::string& content) {
  Check(content.find('\0') == std::string::npos, "the answer holds a zero byte");
  for (size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\r') Check(i + 1 < content.size() && content[i + 1] == '\n', "a lone CR in the answer");
    if (content[i] == '\n') Check(i > 0 && content[i - 1] == '\r', "a lone LF in the answer");
  }
  Check(content.empty() || content.compare(content.size() - 2, 2, "\r\n") == 0, "the answer's last line has no end");
  Check(WithoutLineEnds(content) == WithoutLineEnds(std::string_view(page).substr(0, page.find('\0'))),
        "the answer lost or changed bytes of the page");
}

struct Setup {
  std::set<std::string> names;  // the variables an input may set
  std::string ini;
  std::vector<std::string> entries;
  Setup() {
    const std::string& dir = WorkDir();
    for (const char* n : CGIVarNames) {
      const std::string name = n;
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

  GatewayInitialization();
  SetTestEnvFromCommandLine();
  if (args.size() > 1) {
    std::string joined;
    for (size_t i = 1; i < args.size(); ++i) joined += args[i] + " ";
    const size_t question = joined.find('?');
    Check(Env("PATH_INFO") == joined.substr(0, question), "the test mode's PATH_INFO is " + Env("PATH_INFO"));
    Check(Env("QUERY_STRING") == (question == std::string::npos ? "" : joined.substr(question + 1)),
          "the test mode's QUERY_STRING is " + Env("QUERY_STRING"));
    Check(Env("REMOTE_ADDR") == "127.0.0.1" && Env("PATH_TRANSLATED").empty(), "the test mode's fixed values");
  }
  for (const std::string& name : setup.names)
    Check(GetEnvVar(name) == Env(name), "GetEnvVar does not read " + name + " whole");

  std::string answer, content;
  {
    TCGIApplication app;
    app.CreateForm<TWebModule1>();
    TCGIRequest request;
    const std::string length = RequestVar("HTTP_CONTENT_LENGTH");
    if (!length.empty() && length.size() < 10 && length.find_first_not_of("0123456789") == std::string::npos)
      Check(request.Content() == body.substr(0, std::stoul(length)), "the body is not CONTENT_LENGTH bytes of the input");
    CapturedResponse response(&request);
    app.HandleRequest(&request, &response);
    answer = response.Text;
    content = response.Content;
    Check(response.StatusCode == 200, "status " + std::to_string(response.StatusCode) + ": " + content);
  }
  GatewayFinalization();
  InitCommandLine(0, nullptr);

  const std::string addr = RequestVar("REMOTE_ADDR"), query = RequestVar("QUERY_STRING");
  const std::string received = query.substr(0, 255);
  if (received.find("nofile") != std::string::npos)
    Check(content == "<html><head><title>Error</title></head><body>\r\nWebRequestAnswer(" + HtmlEscape(addr) + ", " +
                         HtmlEscape(query) + ") returned nothing.\r\n</body></html>\r\n",
          "the returned-nothing page is: " + content);
  else if (received.compare(0, 4, "raw:") == 0)
    CheckRelayed(Unhex(received.substr(4)), content);
  else
    Check(content == "<html><body>\r\n" + Hex(addr.substr(0, 255)) + "\r\n" + Hex(query.substr(0, 255)) +
                         "\r\n</body></html>\r\n",
          "the page relayed is not the library's page for its address and query: " + content);
  const std::string header = "Status: 200 OK\r\nContent-Type: text/html\r\n" +
                             (content.empty() ? "" : "Content-Length: " + std::to_string(content.size()) + "\r\n") +
                             "Content:\r\n\r\n";
  Check(answer == (RequestVar("SERVER_PROTOCOL").empty() ? content : header + content), "the answer's form");

  Check(DLLHandle == nullptr, "the library is still loaded");
  Check(ReadText(WorkDir() + ModuleIniFileName()) == setup.ini, "the setting was not written back as it was");
  std::remove(bodyFile.c_str());
  Check(Entries(WorkDir()) == setup.entries, "the request left files behind in the working folder");
  return 0;
}

#ifdef SVD_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return CgiFuzzOne(data, size); }
#endif
