// SvdCGI run as the web server runs it: a child process with a CGI
// environment in the test's folder, its answer read from standard output.
// The library is one of the stand-ins built beside this test (each named
// SvdWeb.so in a folder of its own), or the real SvdWeb.so with the data
// station stand-in when both are built.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "vcl/SysUtils.h"
#include "win32/winlib.h"

namespace fs = std::filesystem;

namespace {

const std::string CRLF = "\r\n";
// The library's file name as the gateway looks for it, and the folder
// delimiter that it puts after a folder of its setting.
const std::string Lib = std::string("SvdWeb") + LibExt;
const std::string D(1, PathDelim);
#ifdef _WIN32
const std::string ProgramExt = ".exe";
#else
const std::string ProgramExt = "";
#endif

#ifdef _WIN32
// Windows' loader looks for a bare library name in the program's folder
// first, and the build folder holds the real SvdWeb.dll: the tests run a
// copy of the gateway from a folder of its own.
std::string Gateway() {
  static const std::string copy = [] {
    const std::string dir = svdtest::TestDir() + "/gateway";
    fs::create_directories(dir);
    fs::copy_file(svdtest::BuildDir() + "/SvdCGI.exe", dir + "/SvdCGI.exe", fs::copy_options::overwrite_existing);
    return dir + "/SvdCGI";
  }();
  return copy;
}
#else
std::string Gateway() { return svdtest::BuildDir() + "/SvdCGI"; }
#endif
std::string TestLib(const std::string& kind) { return std::string(CGIGATE_TESTLIB_DIR) + "/" + kind + "/" + Lib; }

void PutLib(const std::string& kind, const std::string& to = Lib) {
  fs::path target(to);
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  // Removed first: mingw's copy_file refuses to overwrite ("File exists").
  fs::remove(target);
  fs::copy_file(TestLib(kind), target, fs::copy_options::overwrite_existing);
}

std::string Cwd() { return fs::current_path().string(); }

std::string Header(const std::string& content, const std::string& status = "200 OK") {
  std::string h = "Status: " + status + CRLF + "Content-Type: text/html" + CRLF;
  if (!content.empty()) h += "Content-Length: " + std::to_string(content.size()) + CRLF;
  return h + "Content:" + CRLF + CRLF;
}

std::string ErrorPage(const std::string& line) {
  return "<html><head><title>Error</title></head><body>" + CRLF + line + CRLF + "</body></html>" + CRLF;
}

std::string Ini(const std::string& dllDir) { return "[Env]" + CRLF + "SvdWebDLLDir=" + dllDir + CRLF; }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The CGI variables of a request, nothing else from the test's environment.
using Env = std::map<std::string, std::string>;

svdtest::RunResult RunGateway(Env env, const std::vector<std::string>& args = {}, const std::string& workDir = "",
                              const std::string& program = Gateway()) {
  svdtest::Child::Options o;
  o.clearEnv = true;
  o.env = std::move(env);
  if (const char* ns = std::getenv("SVD_IPC_NAMESPACE")) o.env["SVD_IPC_NAMESPACE"] = ns;
  o.workDir = workDir;
  return svdtest::Run(program, args, o);
}

class GatewayTest : public ::testing::Test {
 protected:
  // Each test in a folder of its own (also when several run in one process),
  // with a settings file there, so the gateway writes it here and not beside
  // the program.
  void SetUp() override {
    const std::string dir = svdtest::TestDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir);
    fs::current_path(dir);
    svdtest::WriteFile("SvdCGI.INI", "");
  }
  void TearDown() override { fs::current_path(svdtest::TestDir()); }
};

}  // namespace

TEST_F(GatewayTest, HeaderBlockByteForByte) {
  const std::string page = ErrorPage(Lib + " not found.");
  auto r = RunGateway({{"SERVER_PROTOCOL", "HTTP/1.0"}, {"REMOTE_ADDR", "10.0.0.1"}, {"QUERY_STRING", "a=1"}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Status: 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
                       "\r\nContent:\r\n\r\n" + page);
  EXPECT_EQ(page.size(), 76u + Lib.size());
  // Without a SERVER_PROTOCOL only the content.
  r = RunGateway({{"REMOTE_ADDR", "10.0.0.1"}, {"QUERY_STRING", "a=1"}});
  EXPECT_EQ(r.out, page);
}

TEST_F(GatewayTest, UnboundLibraryGivesTheNotFoundPage) {
  fs::create_directories("libdir");
  fs::create_directories("bad");
  svdtest::WriteFile("bad/" + Lib, "");
  struct Case {
    std::string name;
    std::string lib;     // stand-in put into the current folder, "" for none
    std::string dllDir;  // the setting
    std::string path;    // the path that the page names
  } cases[] = {
      {"missing", "", "", Lib},
      {"without the export", "noexport", "", Lib},
      {"folder without a final delimiter", "", Cwd() + D + "libdir", Cwd() + D + "libdir" + Lib},
      {"two folders", "", "x;y", "x;y" + Lib},
      {"no library", "", Cwd() + D + "bad" + D, Cwd() + D + "bad" + D + Lib},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Lib);
    if (!c.lib.empty()) PutLib(c.lib);
    svdtest::WriteFile("SvdCGI.INI", Ini(c.dllDir));
    auto r = RunGateway({{"REMOTE_ADDR", "10.0.0.1"}, {"QUERY_STRING", "a=1"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, ErrorPage(c.path + " not found."));
  }
}

TEST_F(GatewayTest, NoPageFileGivesTheReturnedNothingPage) {
  PutLib("nofile");
  const std::string longQuery = std::string(290, 'q') + "&x=<1234>";
  ASSERT_EQ(longQuery.size(), 299u);
  struct Case {
    std::string addr, query;
    std::string shown;     // the page's middle line
    std::string received;  // what the library got
  } cases[] = {
      {"10.0.0.7", "a=1", "WebRequestAnswer(10.0.0.7, a=1) returned nothing.",
       "addr=[10.0.0.7] len=8\r\nquery=[a=1] len=3\r\n"},
      {"<x>&", "q=\"1\"&r<2", "WebRequestAnswer(&lt;x&gt;&amp;, q=&quot;1&quot;&amp;r&lt;2) returned nothing.",
       "addr=[<x>&] len=4\r\nquery=[q=\"1\"&r<2] len=9\r\n"},
      {"1.2.3.4", longQuery + "!",
       "WebRequestAnswer(1.2.3.4, " + std::string(290, 'q') + "&amp;x=&lt;1234&gt;!) returned nothing.",
       "addr=[1.2.3.4] len=7\r\nquery=[" + longQuery.substr(0, 255) + "] len=255\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query.substr(0, 20));
    auto r = RunGateway({{"REMOTE_ADDR", c.addr}, {"QUERY_STRING", c.query}, {"SERVER_PROTOCOL", "HTTP/1.1"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string page = ErrorPage(c.shown);
    EXPECT_EQ(r.out, Header(page) + page);
    EXPECT_EQ(svdtest::ReadFile("received.txt").rfind(c.received, 0), 0u) << svdtest::ReadFile("received.txt");
  }
}

TEST_F(GatewayTest, RelaysThePageFileAndDeletesIt) {
  PutLib("page");
  auto r = RunGateway({{"REMOTE_ADDR", "192.168.1.20"},
                       {"QUERY_STRING", "cmdid=3&channel=1&amp;acq=2"},
                       {"SERVER_PROTOCOL", "HTTP/1.1"},
                       {"REQUEST_METHOD", "POST"},
                       {"PATH_INFO", "/any/path"}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const size_t body = r.out.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << r.out;
  const std::string content = r.out.substr(body + 4);
  EXPECT_EQ(r.out.substr(0, body + 4), Header(content));
  EXPECT_EQ(content.rfind("<html><body>\r\naddr=[192.168.1.20] len=12\r\n"
                          "query=[cmdid=3&channel=1&amp;acq=2] len=27\r\nPATH_INFO=[/any/path]\r\n",
                          0),
            0u)
      << content;
  // A lone LF and a missing last line end both come out as CR LF.
  EXPECT_TRUE(Has(content, "\r\nlf-line\r\n</body></html>\r\n")) << content;
  EXPECT_EQ(content.substr(content.size() - 16), "</body></html>\r\n");
  EXPECT_FALSE(svdtest::FileExists("TESTPAGE.$$$"));
}

TEST_F(GatewayTest, CommandLineTestModeWritesTheEnvironment) {
  PutLib("page");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } cases[] = {
      {{"/page?channel=1", "acq=start"},
       {"addr=[127.0.0.1] len=9", "query=[channel=1 acq=start ] len=20", "PATH_INFO=[/page]",
        "QUERY_STRING=[channel=1 acq=start ]"}},
      {{"noquestion"}, {"query=[] len=0", "PATH_INFO=[noquestion ]", "QUERY_STRING=[]"}},
      {{"?cmdid=3", "refresh=5"}, {"query=[cmdid=3 refresh=5 ] len=18", "PATH_INFO=[]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // The server's values are replaced by the test values.
    auto r = RunGateway({{"REMOTE_ADDR", "9.9.9.9"}, {"HTTP_COOKIE", "c=1"}, {"PATH_TRANSLATED", "/x"},
                         {"QUERY_STRING", "server"}},
                        c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Status: 200 OK\r\nContent-Type: text/html\r\nContent-Length: ", 0), 0u) << r.out;
    std::vector<std::string> lines = c.lines;
    lines.insert(lines.end(), {"PATH_TRANSLATED=[]", "REMOTE_ADDR=[127.0.0.1]", "SERVER_PROTOCOL=[HTTP/1.1]",
                               "REQUEST_METHOD=[GET]",
                               "HTTP_USER_AGENT=[Mozilla/4.0 (compatible; MSIE 5.5; Windows 98)]",
                               "HTTP_HOST=[127.0.0.1]", "SERVER_PORT=[80]", "HTTP_CONNECTION=[Keep-Alive]",
                               "HTTP_COOKIE=[]"});
    for (const auto& line : lines) EXPECT_TRUE(Has(r.out, "\r\n" + line + "\r\n")) << line << "\n" << r.out;
  }
}

TEST_F(GatewayTest, SettingWrittenAtExitAfterTheLibraryIsFreed) {
  // The library's own finalisation runs before the gateway writes its key.
  PutLib("page");
  auto r = RunGateway({{"REMOTE_ADDR", "10.0.0.1"}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(svdtest::ReadFile("libfini.log"), "ini-at-library-finalization=[]\n");
  EXPECT_EQ(svdtest::ReadFile("SvdCGI.INI"), Ini(""));
  fs::remove(Lib);

  // A setting is kept; two folders are searched in their order.
  PutLib("page", "B/" + Lib);
  PutLib("nofile", "C/" + Lib);
  struct Case {
    std::string dllDir;
    bool relayed;  // the page stand-in was found (else the one without a page)
  } cases[] = {
      {Cwd() + "/A;" + Cwd() + "/B", true},
      {Cwd() + "/B/", true},
      {Cwd() + "/C;" + Cwd() + "/B", false},
      {Cwd() + "/B;" + Cwd() + "/C", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dllDir);
    svdtest::WriteFile("SvdCGI.INI", Ini(c.dllDir));
    r = RunGateway({{"REMOTE_ADDR", "10.0.0.1"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Has(r.out, "addr=[10.0.0.1]"), c.relayed) << r.out;
    EXPECT_EQ(Has(r.out, "returned nothing."), !c.relayed) << r.out;
    EXPECT_EQ(svdtest::ReadFile("SvdCGI.INI"), Ini(c.dllDir));
  }
}

TEST_F(GatewayTest, WithoutAnIniFileTheKeyGoesBesideTheProgram) {
  fs::create_directories("bin");
  fs::create_directories("run");
  fs::copy_file(Gateway() + ProgramExt, "bin/SvdCGI" + ProgramExt);
  auto r = RunGateway({{"REMOTE_ADDR", "10.0.0.1"}}, {}, Cwd() + "/run", Cwd() + "/bin/SvdCGI");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, ErrorPage(Lib + " not found."));
  EXPECT_EQ(svdtest::ReadFile("bin/SvdCGI.INI"), Ini(""));
  EXPECT_FALSE(svdtest::FileExists("run/SvdCGI.INI"));
}

TEST_F(GatewayTest, ExceptionFromTheLibraryGivesTheServerError) {
  struct Case {
    std::string lib, addr;
    std::vector<std::string> parts;
  } cases[] = {
      {"throw", "::1", {"EComponentError", "''IP::1'' is not a valid component name"}},
      {"throwstd", "10.0.0.1", {"Exception", "plain &lt;failure&gt;"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lib);
    PutLib(c.lib);
    svdtest::WriteFile("SvdCGI.INI", "");
    auto r = RunGateway({{"REMOTE_ADDR", c.addr}, {"QUERY_STRING", "a=1"}, {"SERVER_PROTOCOL", "HTTP/1.1"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const size_t body = r.out.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << r.out;
    const std::string content = r.out.substr(body + 4);
    EXPECT_EQ(r.out.substr(0, body + 4), Header(content, "500 Internal Server Error"));
    EXPECT_TRUE(Has(content, "<title>Internal Server Error 500</title>")) << content;
    for (const auto& part : c.parts) EXPECT_TRUE(Has(content, part)) << part << "\n" << content;
    EXPECT_EQ(svdtest::ReadFile("SvdCGI.INI"), Ini(""));  // the exit steps ran
  }
}

TEST_F(GatewayTest, OverLongPagePathNamesNoFile) {
  PutLib("longpath");
  auto r = RunGateway({{"REMOTE_ADDR", "10.0.0.1"}, {"QUERY_STRING", "a=1"}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, ErrorPage("WebRequestAnswer(10.0.0.1, a=1) returned nothing."));
  EXPECT_TRUE(svdtest::FileExists(Cwd() + "/" + std::string(120, 'd') + "/" + std::string(120, 'e') + "/TMP0.$$$"));
}

#ifndef _WIN32  // mode bits and a second user: POSIX-only
// An unreadable page file: the framework's application-error page, and the
// file stays. Root reads every file, so the gateway then runs as nobody.
TEST_F(GatewayTest, UnreadablePageFileGivesTheApplicationError) {
  const bool root = geteuid() == 0;
  const std::string dir = Cwd() + "/nobody";
  fs::create_directories(dir);
  PutLib("page", dir + "/" + Lib);
  svdtest::WriteFile(dir + "/SvdCGI.INI", "");
  if (root) {
    chmod(svdtest::TestDir().c_str(), 0711);
    chmod(Cwd().c_str(), 0711);
    chmod(dir.c_str(), 0777);
    chmod((dir + "/SvdCGI.INI").c_str(), 0666);
  }
  const std::string outFile = Cwd() + "/nobody.out";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(98);
    if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(97);
    if (chdir(dir.c_str()) != 0) _exit(99);
    const std::string program = Gateway();
    const char* argv[] = {program.c_str(), nullptr};
    const char* envp[] = {"REMOTE_ADDR=10.0.0.1", "PATH_INFO=/the/path", "SERVER_PROTOCOL=HTTP/1.1",
                          "TESTLIB_UNREADABLE=1", nullptr};
    execve(program.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    _exit(96);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  if (WEXITSTATUS(st) == 99 || WEXITSTATUS(st) == 96) GTEST_SKIP() << "the folders are not open to the user nobody";
  EXPECT_EQ(WEXITSTATUS(st), 0);
  const std::string out = svdtest::ReadFile(outFile);
  EXPECT_EQ(out.rfind("Status: 200 OK\r\n", 0), 0u) << out;
  EXPECT_TRUE(Has(out, "Cannot open file " + dir + "/TESTPAGE.$$$")) << out;
  EXPECT_TRUE(Has(out, "/the/path")) << out;
  EXPECT_TRUE(svdtest::FileExists(dir + "/TESTPAGE.$$$"));
}
#endif

// ---- The real library against the data station stand-in --------------------

namespace {

bool RealPartsBuilt() {
  return svdtest::FileExists(svdtest::BuildDir() + "/" + Lib) &&
         svdtest::FileExists(svdtest::BuildDir() + "/svdstation" + ProgramExt);
}

// The gateway finds the real library through its setting; the library keeps
// its settings and images in the test's folder.
void UseRealLibrary() {
  svdtest::WriteFile("SvdCGI.INI", Ini(svdtest::BuildDir() + "/"));
  fs::create_directories("htdocs/Svd");
  svdtest::WriteFile("SvdWeb.INI",
                     "[TWebClients]\r\nHtmlRootDir=" + Cwd() + "/htdocs/\r\nSvdSubDir=Svd\r\n");
}

}  // namespace

TEST_F(GatewayTest, RealLibraryFullPageFromTheDataStation) {
  if (!RealPartsBuilt()) GTEST_SKIP() << Lib + " or svdstation not built";
  UseRealLibrary();
  svdtest::Child station(svdtest::BuildDir() + "/svdstation",
                         {"--ready-file", Cwd() + "/station.ready", "--out", Cwd() + "/station-out"});
  ASSERT_TRUE(svdtest::WaitFor([] { return svdtest::FileExists("station.ready"); })) << station.Stderr();
  auto r = RunGateway({{"REMOTE_ADDR", "127.0.0.1"},
                       {"QUERY_STRING", "cmdid=3&channel=0&acq=1&refresh=20"},
                       {"SERVER_PROTOCOL", "HTTP/1.1"}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const size_t body = r.out.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << r.out;
  const std::string content = r.out.substr(body + 4);
  EXPECT_EQ(r.out.substr(0, body + 4), Header(content));
  for (const char* part : {"<html", "<form", "Channel 1", "Channel 3", "cmdid", "IP127_0_0_1_4.png", "</html>"})
    EXPECT_TRUE(Has(content, part)) << part << "\n" << content;
  EXPECT_TRUE(svdtest::FileExists("htdocs/Svd/IP127_0_0_1_4.png"));
  for (const auto& e : fs::directory_iterator("."))
    EXPECT_NE(e.path().filename().string().rfind("TMP", 0), 0u) << "page file left: " << e.path();
  // The library saved its settings when the gateway freed it.
  const std::string libIni = svdtest::ReadFile("SvdWeb.INI");
  for (const char* key : {"Tag=", "HtmlRootDir=", "SvdSubDir=", "SvdExePathName="})
    EXPECT_TRUE(Has(libIni, key)) << key << "\n" << libIni;
  EXPECT_EQ(svdtest::ReadFile("SvdCGI.INI"), Ini(svdtest::BuildDir() + "/"));
}

TEST_F(GatewayTest, RealLibraryAddressWithColonsGivesTheServerError) {
  if (!RealPartsBuilt()) GTEST_SKIP() << Lib + " or svdstation not built";
  UseRealLibrary();
  auto r = RunGateway({{"REMOTE_ADDR", "::1"}, {"QUERY_STRING", "channel=0"}, {"SERVER_PROTOCOL", "HTTP/1.1"}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Status: 500 Internal Server Error\r\n", 0), 0u) << r.out;
  EXPECT_TRUE(Has(r.out, "Internal Server Error 500")) << r.out;
  EXPECT_TRUE(Has(r.out, "EComponentError")) << r.out;
  EXPECT_TRUE(Has(r.out, "''IP::1'' is not a valid component name")) << r.out;
}
