// Stand-ins of SvdWeb for the gateway's tests: one source, built once per
// behaviour (the SVD_TESTLIB_* define), each build named SvdWeb.so in a folder
// of its own and linked like the real library (hidden symbols, -Bsymbolic,
// its own copy of the platform layer), so exceptions cross the same boundary.
//
//   PAGE      writes a page that shows what it received (its arguments and
//             the CGI variables), then a line holding a NUL byte, a line
//             ended by a lone LF and a last line without an end, to
//             TESTPAGE.$$$ and returns the full path;
//             with TESTLIB_UNREADABLE=1 the page file is made unreadable,
//             with TESTLIB_PAD=N it holds a line of N more bytes, and with
//             TESTLIB_WAIT=FILE the call creates FILE.waiting and waits
//             (at most a minute) until FILE exists.
//             Its finalisation appends the gateway's INI text at that moment
//             to libfini.log.
//   NOEXPORT  exports "webrequestanswer" only (wrong letter case).
//   NOFILE    returns the name of a file that does not exist; writes what it
//             received to received.txt.
//   THROW     names a component after the address ("::1" is no identifier:
//             EComponentError); any other address raises EConvertError.
//   THROWSTD  raises a std::runtime_error; with TESTLIB_THROW=fault a
//             TestLibFault, a class of no exception family.
//   LONGPATH  writes its page under a path of more than 255 characters and
//             returns that path cut to 255, as the real library does.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/SvdWebApi.h"
#include "vcl/Classes.h"
#include "win32/winfiles.h"

#ifdef _WIN32
#define EXPORT extern "C" __declspec(dllexport)
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

struct TestLibFault {
  int code = 7;
};

namespace {

[[maybe_unused]] std::string Cwd() {
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  return ec ? "." : cwd;
}

// The system's environment, where the gateway's test mode writes (on
// Windows the C run-time's getenv does not see such changes).
[[maybe_unused]] std::string Env(const char* name) {
  char buffer[4096];
  const DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
  return n < sizeof buffer ? std::string(buffer, n) : std::string();
}

[[maybe_unused]] void Return(ShortString* fileName, const std::string& path) { fileName->Assign(path); }

[[maybe_unused]] std::string ReceivedLines(const ShortString* addr, const ShortString* query) {
  std::string text;
  text += "addr=[" + addr->Str() + "] len=" + std::to_string(addr->Len) + "\r\n";
  text += "query=[" + query->Str() + "] len=" + std::to_string(query->Len) + "\r\n";
  for (const char* name : {"PATH_INFO", "PATH_TRANSLATED", "QUERY_STRING", "REMOTE_ADDR", "SERVER_PROTOCOL",
                           "REQUEST_METHOD", "HTTP_USER_AGENT", "HTTP_HOST", "SERVER_PORT", "HTTP_CONNECTION",
                           "HTTP_COOKIE"})
    text += std::string(name) + "=[" + Env(name) + "]\r\n";
  return text;
}

#if defined(SVD_TESTLIB_PAGE)
struct Finalization {
  ~Finalization() {
    std::ifstream ini("SvdCGI.INI", std::ios::binary);
    std::ostringstream s;
    s << ini.rdbuf();
    std::ofstream log("libfini.log", std::ios::binary | std::ios::app);
    log << "ini-at-library-finalization=[" << s.str() << "]\n";
  }
} finalization;
#endif

}  // namespace

#if defined(SVD_TESTLIB_NOEXPORT)
EXPORT void webrequestanswer(const ShortString*, const ShortString*, ShortString* fileName) {
  Return(fileName, "never");
}
#else
EXPORT void WebRequestAnswer(const ShortString* addr, const ShortString* query,
                             [[maybe_unused]] ShortString* fileName) {
#if defined(SVD_TESTLIB_PAGE)
  if (const std::string wait = Env("TESTLIB_WAIT"); !wait.empty()) {
    std::ofstream(wait + ".waiting");
    for (int i = 0; i < 60000 && !std::filesystem::exists(wait); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::string path = Cwd() + "/TESTPAGE.$$$";
  {
    std::ofstream page(path, std::ios::binary | std::ios::trunc);
    page << "<html><body>\r\n" << ReceivedLines(addr, query);
    if (const long pad = std::atol(Env("TESTLIB_PAD").c_str()); pad > 0) page << std::string(pad, 'p') << "\r\n";
    // A NUL byte, a lone LF and no end after the last line, on purpose.
    page << std::string("nul=[a") + '\0' + "b]\r\n" << "lf-line\n</body></html>";
  }
#ifndef _WIN32  // Windows has no mode bits that keep the owner from reading
  if (Env("TESTLIB_UNREADABLE") == "1") chmod(path.c_str(), 0);
#endif
  Return(fileName, path);
#elif defined(SVD_TESTLIB_NOFILE)
  std::ofstream("received.txt", std::ios::binary | std::ios::trunc) << ReceivedLines(addr, query);
  Return(fileName, Cwd() + "/NOSUCHPAGE.$$$");
#elif defined(SVD_TESTLIB_THROW)
  (void)query;
  std::string name = "IP" + addr->Str();
  for (char& c : name)
    if (c == '.') c = '_';
  TComponent client(nullptr);
  client.SetName(name);
  throw EConvertError("test library: address " + addr->Str() + " gave a valid name");
#elif defined(SVD_TESTLIB_THROWSTD)
  (void)addr, (void)query, (void)fileName;
  if (Env("TESTLIB_THROW") == "fault") throw TestLibFault{};
  throw std::runtime_error("plain <failure>");
#elif defined(SVD_TESTLIB_LONGPATH)
  (void)addr, (void)query;
  std::string dir = Cwd() + "/" + std::string(120, 'd');
  std::filesystem::create_directory(dir);
  dir += "/" + std::string(120, 'e');
  std::filesystem::create_directory(dir);
  const std::string path = dir + "/TMP0.$$$";
  std::ofstream(path, std::ios::binary) << "<html></html>\r\n";
  Return(fileName, path);  // cut to 255 characters by Assign
#else
#error "choose a test library behaviour"
#endif
}
#endif
