// SvdCGI run as the web server runs it: a child process with a CGI
// environment in the test's folder, its answer read from standard output.
// The library is one of the stand-ins built beside this test (each named
// SvdWeb.so in a folder of its own), or the real SvdWeb.so with the data
// station stand-in when both are built.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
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

// The gateway as built; tests run a link to it (on Windows a copy) in their
// own folder (see the fixture), since a bare library name is looked for
// beside the program first, and the build folder holds the real library.
std::string BuiltGateway() { return svdtest::BuildDir() + "/SvdCGI"; }
std::string Gateway() { return fs::current_path().string() + "/cgi-bin/SvdCGI"; }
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

#ifndef _WIN32  // fork, POSIX pipes and signals
// The gateway with its standard output on a pipe that the test reads, as a
// web server runs it; killed at the end if still running.
class PipedGateway {
 public:
  PipedGateway(const std::string& program, Env env) {
    if (const char* ns = std::getenv("SVD_IPC_NAMESPACE")) env["SVD_IPC_NAMESPACE"] = ns;
    std::vector<std::string> strings;
    for (const auto& [k, v] : env) strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const int in = open("/dev/null", O_RDONLY), err = open("gateway.err", O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (in < 0 || err < 0 || dup2(in, 0) < 0 || dup2(fds[1], 1) < 0 || dup2(err, 2) < 0) _exit(98);
      const char* argv[] = {program.c_str(), nullptr};
      execve(program.c_str(), const_cast<char* const*>(argv), envp.data());
      _exit(96);
    }
    close(fds[1]);
    out_ = fds[0];
  }
  ~PipedGateway() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (out_ >= 0) close(out_);
  }
  int Out() const { return out_; }
  void Signal(int sig) { kill(pid_, sig); }
  // The exit code, or 128 + the signal that ended it.
  int Wait() {
    int st = 0;
    if (status_ < 0 && pid_ > 0 && waitpid(pid_, &st, 0) == pid_)
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
  }
  // Reads until the answer is complete by its Content-Length, or to the end
  // of the output; each read waits at most 30 seconds.
  std::string ReadAnswer() {
    std::string text;
    char buf[65536];
    for (;;) {
      const size_t body = text.find("\r\n\r\n");
      const size_t length = text.find("Content-Length: ");
      if (body != std::string::npos && length != std::string::npos && length < body &&
          text.size() - body - 4 >= std::stoul(text.substr(length + 16)))
        return text;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 30000) != 1) return text;
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return text;
      text.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
};
#endif

class GatewayTest : public ::testing::Test {
 protected:
  // Each test in a folder of its own (also when several run in one process),
  // with a settings file there, so the gateway writes it here and not beside
  // the program, and with the program in a folder of its own, cgi-bin/, that
  // holds no library unless the test puts one there.
  void SetUp() override {
    const std::string dir = svdtest::TestDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir + "/cgi-bin");
    fs::current_path(dir);
    std::error_code linked;
    fs::create_hard_link(BuiltGateway() + ProgramExt, Gateway() + ProgramExt, linked);
    if (linked) fs::copy_file(BuiltGateway() + ProgramExt, Gateway() + ProgramExt);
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

// A bare library name is looked for beside the program and then in the
// current folder, before the loader's path (LD_LIBRARY_PATH; on Windows
// PATH), which may hold a decoy.
TEST_F(GatewayTest, BareLibraryNameNeverTakesTheLoadersPath) {
#ifdef _WIN32
  const char* const LoaderPath = "PATH";
#else
  const char* const LoaderPath = "LD_LIBRARY_PATH";
#endif
  PutLib("page", "decoy/" + Lib);
  struct Case {
    std::string name;
    std::string besideProgram, inCurrentFolder;  // stand-ins put there, "" for none
    bool relayed;                                 // the page stand-in answered
  } cases[] = {
#ifndef _WIN32
      // Windows' own loader goes on to its system folders and PATH when
      // neither folder has the name: there the decoy would be loaded.
      {"decoy only", "", "", false},
#endif
      {"beside the program", "page", "", true},
      {"the program's folder first", "page", "nofile", true},
      {"current folder", "", "noexport", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove("cgi-bin/" + Lib);
    fs::remove(Lib);
    if (!c.besideProgram.empty()) PutLib(c.besideProgram, "cgi-bin/" + Lib);
    if (!c.inCurrentFolder.empty()) PutLib(c.inCurrentFolder);
    auto r = RunGateway({{"REMOTE_ADDR", "10.0.0.1"}, {LoaderPath, Cwd() + D + "decoy"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Has(r.out, "addr=[10.0.0.1]"), c.relayed) << r.out;
    if (!c.relayed) {
      EXPECT_EQ(r.out, ErrorPage(Lib + " not found."));
    }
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
  // The page's bytes whole, past its NUL byte, with the line ends as written;
  // the Content-Length (checked above) counts them all.
  const std::string end = CRLF + "nul=[a" + '\0' + "b]\r\n" + "lf-line\n</body></html>";
  ASSERT_GT(content.size(), end.size()) << content;
  EXPECT_EQ(content.substr(content.size() - end.size()), end) << content;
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

// Started by a web server (GATEWAY_INTERFACE set), the gateway takes the
// server's request: arguments are how a server passes a query without "=",
// never a switch to the test mode.
TEST_F(GatewayTest, ArgumentsFromAWebServerAreNoTestMode) {
  PutLib("page");
  struct Case {
    std::string gatewayInterface;
    std::vector<std::string> args;
    std::string query;
  } cases[] = {
      {"CGI/1.1", {"abc"}, "abc"},
      {"CGI/1.1", {"x?channel=1&acq=1"}, "x%3Fchannel%3D1%26acq%3D1"},
      {"CGI/1.1", {"a", "b"}, "a+b"},
      {"", {"abc"}, "abc"},  // set, though empty
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = RunGateway({{"GATEWAY_INTERFACE", c.gatewayInterface}, {"REMOTE_ADDR", "127.0.0.5"},
                         {"QUERY_STRING", c.query}, {"SERVER_PROTOCOL", "HTTP/1.0"}, {"REQUEST_METHOD", "GET"},
                         {"HTTP_USER_AGENT", "curl/8"}},
                        c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> lines = {
        "addr=[127.0.0.5] len=9", "query=[" + c.query + "] len=" + std::to_string(c.query.size()), "PATH_INFO=[]",
        "SERVER_PROTOCOL=[HTTP/1.0]", "HTTP_HOST=[]", "HTTP_USER_AGENT=[curl/8]"};
    for (const std::string& line : lines)
      EXPECT_TRUE(Has(r.out, "\r\n" + line + "\r\n")) << line << "\n" << r.out;
  }
}

// A request header arrives as "HTTP_" + its name: "Remote-Addr: 1.2.3.4" or
// "Query-String: ..." never become the client's address or query, also when
// the server's own variable is empty.
TEST_F(GatewayTest, HeadersNeverStandInForTheServersVariables) {
  PutLib("page");
  struct Case {
    Env env;
    std::string addr, query;  // the lines of what the library received
  } cases[] = {
      {{{"REMOTE_ADDR", ""}, {"HTTP_REMOTE_ADDR", "1.2.3.4"}, {"QUERY_STRING", "a=1"}},
       "addr=[] len=0", "query=[a=1] len=3"},
      {{{"REMOTE_ADDR", "127.0.0.5"}, {"QUERY_STRING", ""}, {"HTTP_QUERY_STRING", "channel=1&acq=1"}},
       "addr=[127.0.0.5] len=9", "query=[] len=0"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.addr + " " + c.query);
    c.env["GATEWAY_INTERFACE"] = "CGI/1.1";
    auto r = RunGateway(c.env);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "\r\n" + c.addr + "\r\n" + c.query + "\r\n")) << r.out;
  }
}

#ifndef _WIN32  // the child's peak memory through wait4
// A large request body that nothing reads stays where it is: the gateway's
// peak memory with a 256 MiB body stays near its peak without one.
TEST_F(GatewayTest, UnreadBodyIsNotHeldInMemory) {
  PutLib("page");
  constexpr off_t kBody = off_t(256) << 20;
  {
    const int fd = open("body.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kBody), 0);
    close(fd);
  }
  svdtest::WriteFile("empty.bin", "");
  const std::string program = Gateway();
  // The peak resident size of the gateway (KiB) and its answer.
  auto run = [&](const char* body, const std::string& length, std::string& out) -> long {
    const std::string lengthVar = "CONTENT_LENGTH=" + length;
    pid_t pid = fork();
    if (pid == 0) {
      const int in = open(body, O_RDONLY), o = open("answer.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || o < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0) _exit(98);
      const char* argv[] = {program.c_str(), nullptr};
      const char* envp[] = {"GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=POST", "REMOTE_ADDR=10.0.0.1",
                            "SERVER_PROTOCOL=HTTP/1.1", "CONTENT_TYPE=application/octet-stream",
                            lengthVar.c_str(), nullptr};
      execve(program.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(envp));
      _exit(96);
    }
    int st = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &st, 0, &usage) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return -1;
    out = svdtest::ReadFile("answer.out");
    return usage.ru_maxrss;
  };
  std::string withoutBody, withBody;
  const long base = run("empty.bin", "0", withoutBody);
  const long peak = run("body.bin", std::to_string(kBody), withBody);
  ASSERT_GT(base, 0);
  ASSERT_GT(peak, 0);
  EXPECT_LT(peak, base + 32 * 1024) << "peak " << peak << " KiB, without a body " << base << " KiB";
  EXPECT_TRUE(Has(withBody, "addr=[10.0.0.1]")) << withBody;
  EXPECT_TRUE(Has(withBody, "REQUEST_METHOD=[POST]")) << withBody;
}
#endif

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
  fs::copy_file(BuiltGateway() + ProgramExt, "bin/SvdCGI" + ProgramExt);
  auto r = RunGateway({{"REMOTE_ADDR", "10.0.0.1"}}, {}, Cwd() + "/run", Cwd() + "/bin/SvdCGI");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, ErrorPage(Lib + " not found."));
  EXPECT_EQ(svdtest::ReadFile("bin/SvdCGI.INI"), Ini(""));
  EXPECT_FALSE(svdtest::FileExists("run/SvdCGI.INI"));
}

TEST_F(GatewayTest, ExceptionFromTheLibraryGivesTheServerError) {
  // The page names the exception's own class, from the class library's
  // family or not.
  struct Case {
    std::string lib, addr, throwWhat;
    std::vector<std::string> parts;
  } cases[] = {
      {"throw", "::1", "", {"Exception: EComponentError<br>", "''IP::1'' is not a valid component name"}},
      {"throwstd", "10.0.0.1", "", {"Exception: std::runtime_error<br>", "plain &lt;failure&gt;"}},
      {"throwstd", "10.0.0.1", "fault", {"Exception: TestLibFault<br>", "Unknown exception"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lib + " " + c.throwWhat);
    PutLib(c.lib);
    svdtest::WriteFile("SvdCGI.INI", "");
    auto r = RunGateway({{"REMOTE_ADDR", c.addr}, {"QUERY_STRING", "a=1"}, {"SERVER_PROTOCOL", "HTTP/1.1"},
                         {"TESTLIB_THROW", c.throwWhat}});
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
  const std::string program = Gateway();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(98);
    if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(97);
    if (chdir(dir.c_str()) != 0) _exit(99);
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

#ifndef _WIN32  // POSIX signals; on Windows the console control events, see scripts/wine-e2e.sh
// Before its answer has gone out, a termination signal ends the gateway at
// once, as ever: while its library works, and while a server that stopped
// reading holds back the rest of the answer. Nothing is written at exit then.
TEST_F(GatewayTest, TerminationBeforeTheAnswerEndsTheGateway) {
  PutLib("page");
  const Env request = {{"GATEWAY_INTERFACE", "CGI/1.1"}, {"SERVER_PROTOCOL", "HTTP/1.1"}, {"REMOTE_ADDR", "10.0.0.1"}};
  {
    SCOPED_TRACE("while the library works");
    Env env = request;
    env["TESTLIB_WAIT"] = Cwd() + "/go";
    PipedGateway g(Gateway(), env);
    ASSERT_TRUE(svdtest::WaitFor([] { return svdtest::FileExists("go.waiting"); }));
    g.Signal(SIGTERM);
    EXPECT_EQ(g.Wait(), 128 + SIGTERM);
    EXPECT_EQ(g.ReadAnswer(), "");
  }
  {
    SCOPED_TRACE("while the answer waits for its reader");
    Env env = request;
    env["TESTLIB_PAD"] = std::to_string(1 << 20);
    PipedGateway g(Gateway(), env);
    const int capacity = fcntl(g.Out(), F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    ASSERT_TRUE(svdtest::WaitFor([&] {
      int queued = 0;
      return ioctl(g.Out(), FIONREAD, &queued) == 0 && queued >= capacity;
    }));
    g.Signal(SIGTERM);
    EXPECT_EQ(g.Wait(), 128 + SIGTERM);
  }
  EXPECT_FALSE(svdtest::FileExists("libfini.log"));
  EXPECT_EQ(svdtest::ReadFile("SvdCGI.INI"), "");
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

#ifndef _WIN32  // POSIX signals; on Windows the console control events, see scripts/wine-e2e.sh
// A web server may end its CGI program as soon as it has the whole answer
// (lighttpd sends SIGTERM then): the exit work still runs to its end, so the
// library's settings, saved when it is unloaded, and the gateway's own are
// whole and hold every key, whichever termination signal comes.
TEST_F(GatewayTest, RealLibraryTerminationRightAfterTheAnswerKeepsEverySetting) {
  if (!svdtest::FileExists(svdtest::BuildDir() + "/SvdWeb.so")) GTEST_SKIP() << "SvdWeb.so not built";
  std::error_code linked;
  fs::create_hard_link(svdtest::BuildDir() + "/SvdWeb.so", "SvdWeb.so", linked);
  if (linked) fs::copy_file(svdtest::BuildDir() + "/SvdWeb.so", "SvdWeb.so");
  fs::create_directories("htdocs/Svd");
  const std::string libIni = "[TWebClients]\r\nHtmlRootDir=" + Cwd() + "/htdocs/\r\nSvdSubDir=Svd\r\n";
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  constexpr int kRounds = 24;
  int cut = 0;
  for (int round = 0; round < kRounds; ++round) {
    const int sig = signals[round % 3];
    SCOPED_TRACE("round " + std::to_string(round) + ", signal " + std::to_string(sig));
    svdtest::WriteFile("SvdWeb.INI", libIni);
    svdtest::WriteFile("SvdCGI.INI", "");
    PipedGateway g(Gateway(), {{"GATEWAY_INTERFACE", "CGI/1.1"}, {"SERVER_PROTOCOL", "HTTP/1.1"},
                               {"REMOTE_ADDR", "127.0.0.1"}, {"QUERY_STRING", "cmdid=1"}});
    const std::string answer = g.ReadAnswer();
    g.Signal(sig);
    const int code = g.Wait();
    ASSERT_EQ(answer.rfind("Status: 200 OK\r\n", 0), 0u) << answer;
    ASSERT_TRUE(Has(answer, "</html>")) << answer;
    const std::string lib = svdtest::ReadFile("SvdWeb.INI");
    const bool whole = code == 0 && svdtest::ReadFile("SvdCGI.INI") == Ini("") &&
                       Has(lib, "\r\nTag=0\r\n") && Has(lib, "HtmlRootDir=" + Cwd() + "/htdocs/\r\n") &&
                       Has(lib, "\r\nSvdSubDir=Svd\r\n") && Has(lib, "\r\nSvdExePathName=");
    if (!whole && cut++ == 0)
      ADD_FAILURE() << "exit code " << code << "\nSvdCGI.INI: " << svdtest::ReadFile("SvdCGI.INI")
                    << "\nSvdWeb.INI: " << lib;
  }
  EXPECT_EQ(cut, 0) << "of " << kRounds << " rounds";
}
#endif
