// Real requests as the web server makes them: SvdCGI processes with the
// real SvdWeb.so and a real svdstation, some of them held or killed at the
// exact point that matters by the StopShim preload (the process stops itself
// with SIGSTOP there; the test then lets it go or kills it):
//
// - a request held between its read of the reply and its page while twenty
//   others take message slots (the ring comes round to its slot) still shows
//   its own reply and image;
// - page files of gateways killed after the save and before the relay do not
//   keep their names, also when all 999 names are left behind;
// - the page file of a living (stopped) gateway is never touched;
// - both settings files end as their key-by-key writes leave them, and a
//   file that those writes would not change is not written at all.
//
// Windows has no such preload nor a signal that stops a process: there only
// the request after 999 names left by dead gateways runs.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using Env = std::map<std::string, std::string>;

#ifndef _WIN32  // the preload's switches
const Env StopAfterPipeRead{{"SVD_STOP_AFTER_PIPE_READ", "1"}};
const Env StopBeforePageRead{{"SVD_STOP_BEFORE_PAGE_READ", "1"}};
#endif

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Here(const std::string& name) { return svdtest::TestDir() + "/" + name; }

// The CGI environment of one request; `stop` arms the preload.
svdtest::Child::Options GatewayOptions(const std::string& addr, const std::string& query, const Env& stop) {
  svdtest::Child::Options o;
  o.clearEnv = true;
  o.captureStderr = true;
  o.env = {{"REMOTE_ADDR", addr}, {"QUERY_STRING", query}, {"SERVER_PROTOCOL", "HTTP/1.1"},
           {"REQUEST_METHOD", "GET"}};
  for (const char* name : {"SVD_IPC_NAMESPACE", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) o.env[name] = v;
  o.env.insert(stop.begin(), stop.end());
#ifndef _WIN32  // no preload there, and `stop` is always empty
  if (!stop.empty()) svdtest::Preload(o, STOP_SHIM);
#endif
  return o;
}

std::unique_ptr<svdtest::Child> StartGateway(const std::string& addr, const std::string& query,
                                             const Env& stop = {}) {
  return std::make_unique<svdtest::Child>(svdtest::BuildDir() + "/SvdCGI", std::vector<std::string>{},
                                          GatewayOptions(addr, query, stop));
}

#ifndef _WIN32
// Waits until the gateway has stopped itself at the armed point.
bool Stopped(svdtest::Child& gateway) { return svdtest::WaitStopped(gateway, 60000); }
#endif

struct Answer {
  std::string status;   // the first header line
  std::string content;  // the page
};
Answer Parse(const std::string& out) {
  const size_t eol = out.find("\r\n"), body = out.find("\r\n\r\n");
  if (eol == std::string::npos || body == std::string::npos) return {out, ""};
  return {out.substr(0, eol), out.substr(body + 4)};
}

#ifndef _WIN32  // for the held request only
std::string ClientName(const std::string& addr) {
  std::string name = "IP" + addr;
  for (char& c : name)
    if (c == '.') c = '_';
  return name;
}

// The page of a request with "cmdid=1" shows the image made for its own
// client and command, and that PNG file is there.
void ExpectOwnImage(const Answer& a, const std::string& addr) {
  EXPECT_EQ(a.status, "Status: 200 OK") << a.content;
  EXPECT_TRUE(Has(a.content, "ClientAddr: " + addr + " ")) << a.content;
  const std::string png = ClientName(addr) + "_2.png";
  EXPECT_TRUE(Has(a.content, "/Svd/" + png + "\" alt=\"chromatogram\" />")) << addr << "\n" << a.content;
  EXPECT_EQ(svdtest::ReadFile(Here("htdocs/Svd/" + png)).rfind("\x89PNG", 0), 0u) << png;
}
#endif

std::vector<std::string> PageFiles() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(svdtest::TestDir())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("TMP", 0) == 0 && e.path().extension() == ".$$$") names.push_back(name);
  }
  return names;
}

class GatewayRequests : public testing::Test {
 protected:
  // The gateway finds the real library through its setting; the library
  // keeps its settings and images in the test's folder, and the page files
  // lie in the gateway's current folder, the test's folder.
  void SetUp() override {
    svdtest::WriteFile(Here("SvdCGI.INI"), "[Env]\r\nSvdWebDLLDir=" + svdtest::BuildDir() + "/\r\n");
    svdtest::WriteFile(Here("SvdWeb.INI"), "[TWebClients]\r\nHtmlRootDir=" + Here("htdocs/") + "\r\nSvdSubDir=Svd\r\n");
    fs::create_directories(Here("htdocs/Svd"));
  }
  Answer Request(const std::string& addr, const std::string& query) {
    auto gateway = StartGateway(addr, query);
    EXPECT_EQ(gateway->Wait(), 0) << gateway->Stderr();
    return Parse(gateway->Stdout());
  }
};

#ifndef _WIN32  // held or killed at one point by the preload
TEST_F(GatewayRequests, AHeldRequestShowsItsOwnReplyWhileTwentyOthersRun) {
  svdtest::Station station({});
  // Held right after its pipe read returned: the reply is read, the page not
  // yet made. Its channel is the only one that the others do not use.
  auto held = StartGateway("10.0.0.100", "cmdid=1&channel=0&acq=1", StopAfterPipeRead);
  ASSERT_TRUE(Stopped(*held)) << held->Stderr();

  // Twenty requests take the next twenty slots: the last one takes the held
  // request's slot again and writes its own query and reply there.
  for (int i = 1; i <= 20; ++i) {
    const std::string addr = "10.0.1." + std::to_string(i);
    ExpectOwnImage(Request(addr, "cmdid=1&channel=" + std::to_string(1 + i % 2) + "&acq=1"), addr);
  }

  held->Signal(SIGCONT);
  EXPECT_EQ(held->Wait(), 0) << held->Stderr();
  ExpectOwnImage(Parse(held->Stdout()), "10.0.0.100");
  // Every request converted (and so removed) the BMP file its own reply named.
  for (const auto& e : fs::directory_iterator(Here("station-out")))
    EXPECT_NE(e.path().extension(), ".bmp") << e.path() << "\n" << station.Log();
  EXPECT_TRUE(PageFiles().empty());
}

TEST_F(GatewayRequests, PageFilesOfKilledGatewaysDoNotKeepTheirNames) {
  svdtest::Station station({});
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const std::string addr = "10.0.2." + std::to_string(k);
    auto gateway = StartGateway(addr, "channel=0", StopBeforePageRead);
    ASSERT_TRUE(Stopped(*gateway)) << gateway->Stderr();
    // The page file of the gateway killed before is reclaimed: its name
    // holds this gateway's page now.
    EXPECT_EQ(PageFiles(), std::vector<std::string>{"TMP0.$$$"});
    EXPECT_TRUE(Has(svdtest::ReadFile(Here("TMP0.$$$")), "ClientAddr: " + addr + " "));
    gateway->Signal(SIGKILL);
    EXPECT_EQ(gateway->Wait(), 128 + SIGKILL);
  }
  const Answer a = Request("10.0.2.9", "channel=0");
  EXPECT_EQ(a.status, "Status: 200 OK") << a.content;
  EXPECT_TRUE(Has(a.content, "ClientAddr: 10.0.2.9 ")) << a.content;
  EXPECT_TRUE(PageFiles().empty());
}
#endif

TEST_F(GatewayRequests, With999PageFilesLeftByDeadGatewaysTheNextRequestWorks) {
  svdtest::Station station({});
  // What dead gateways leave: files that no process holds any more.
  for (int n = 0; n < 999; ++n)
    svdtest::WriteFile(Here("TMP" + std::to_string(n) + ".$$$"), "<html>page " + std::to_string(n) + "\r\n");
  const Answer a = Request("10.0.3.1", "channel=0");
  EXPECT_EQ(a.status, "Status: 200 OK") << a.content;
  EXPECT_TRUE(Has(a.content, "ClientAddr: 10.0.3.1 ")) << a.content;
  // One name was reclaimed, used and deleted; the others are as they were.
  EXPECT_FALSE(svdtest::FileExists(Here("TMP0.$$$")));
  EXPECT_EQ(PageFiles().size(), 998u);
  EXPECT_EQ(svdtest::ReadFile(Here("TMP998.$$$")), "<html>page 998\r\n");
}

#ifndef _WIN32  // held or killed at one point by the preload
TEST_F(GatewayRequests, ALivingGatewaysPageFileIsNeverTouched) {
  svdtest::Station station({});
  auto living = StartGateway("10.0.4.1", "channel=1", StopBeforePageRead);
  ASSERT_TRUE(Stopped(*living)) << living->Stderr();
  const std::string page = Here("TMP0.$$$");
  const std::string before = svdtest::ReadFile(page);
  ASSERT_TRUE(Has(before, "ClientAddr: 10.0.4.1 ")) << before;
  struct stat held {};
  ASSERT_EQ(stat(page.c_str(), &held), 0);
  // Readable and writable by its owner only.
  EXPECT_EQ(held.st_mode & 0777, 0600u);

  for (int i = 2; i <= 4; ++i) {
    const std::string addr = "10.0.4." + std::to_string(i);
    const Answer a = Request(addr, "channel=0");
    EXPECT_EQ(a.status, "Status: 200 OK") << a.content;
    EXPECT_TRUE(Has(a.content, "ClientAddr: " + addr + " ")) << a.content;
  }
  struct stat after {};
  ASSERT_EQ(stat(page.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, held.st_ino);
  EXPECT_EQ(svdtest::ReadFile(page), before);

  living->Signal(SIGCONT);
  EXPECT_EQ(living->Wait(), 0) << living->Stderr();
  EXPECT_EQ(Parse(living->Stdout()).content, before);
  EXPECT_TRUE(PageFiles().empty());
}
#endif

#ifndef _WIN32  // inode and times through stat
// The library saves its four keys and the gateway its one key at the end of
// every request. The files end byte for byte as those writes, key by key,
// leave them; a file whose text they would not change keeps its inode and
// its time: here the gateway's at once, and both from the second request on.
TEST_F(GatewayRequests, SettingsFilesAreWrittenOnlyWhenTheirTextChanges) {
  svdtest::Station station({});
  const std::string cgiIni = Here("SvdCGI.INI"), webIni = Here("SvdWeb.INI");
  auto status = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
  };
  auto setPast = [](const std::string& path) {
    struct timeval past[2];
    gettimeofday(&past[0], nullptr);
    past[0].tv_sec -= 3600;
    past[1] = past[0];
    EXPECT_EQ(utimes(path.c_str(), past), 0) << path;
  };
  const std::string cgiText = svdtest::ReadFile(cgiIni);
  setPast(cgiIni);
  const struct stat cgiBefore = status(cgiIni), webBefore = status(webIni);

  Answer a = Request("10.0.5.1", "channel=0");
  EXPECT_EQ(a.status, "Status: 200 OK") << a.content;
  // Tag and SvdExePathName were missing: appended in the order of writing.
  const std::string webText = "[TWebClients]\r\nHtmlRootDir=" + Here("htdocs/") +
                              "\r\nSvdSubDir=Svd\r\nTag=0\r\nSvdExePathName=/opt/SORVEDALE/SORVEDALE\r\n";
  EXPECT_EQ(svdtest::ReadFile(webIni), webText);
  EXPECT_NE(status(webIni).st_ino, webBefore.st_ino);
  EXPECT_EQ(svdtest::ReadFile(cgiIni), cgiText);
  EXPECT_EQ(status(cgiIni).st_ino, cgiBefore.st_ino);
  EXPECT_EQ(status(cgiIni).st_mtim.tv_sec, cgiBefore.st_mtim.tv_sec);

  setPast(webIni);
  const struct stat cgiSteady = status(cgiIni), webSteady = status(webIni);
  for (int i = 2; i <= 3; ++i) {
    a = Request("10.0.5." + std::to_string(i), "channel=1");
    EXPECT_EQ(a.status, "Status: 200 OK") << a.content;
  }
  for (const auto& [path, was, text] : {std::tuple{cgiIni, cgiSteady, cgiText}, std::tuple{webIni, webSteady, webText}}) {
    const struct stat now = status(path);
    EXPECT_EQ(svdtest::ReadFile(path), text) << path;
    EXPECT_EQ(now.st_ino, was.st_ino) << path;
    EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec) << path;
    EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec) << path;
  }
  EXPECT_FALSE(svdtest::FileExists(webIni + ".tmp"));
  EXPECT_FALSE(svdtest::FileExists(cgiIni + ".tmp"));
}
#endif

}  // namespace
