/*
 * Runs the test pipe server: on POSIX builds the constructor forks a child that creates the
 * message-mode pipe, leaves a ready file in the peer's own folder, then either sleeps or serves
 * connections one after the other through ServeConnection. ServeConnection keeps each request as
 * req.N in that folder and answers with the N-th reply, and Requests reads those files back in the
 * parent up to the first gap. The destructor kills and reaps the child; the INI and page-file
 * helpers the web control tests share live here too.
 */
#include "PipePeer.h"

#include <gtest/gtest.h>
#ifndef _WIN32  // there the server is a thread: windows/PipePeer.cpp
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <filesystem>

#include "common/WinUtl.h"
#include "support/TestSupport.h"
#include "vcl/SysUtils.h"
#include "win32/winpipe.h"

namespace webtest {

#ifndef _WIN32
namespace {

[[noreturn]] void Serve(const std::string& dir, const std::vector<PipePeer::Reply>& replies, bool accept,
                        unsigned instances) {
  HANDLE pipe = CreateNamedPipeA("\\\\.\\pipe\\SORVEDALE", PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, instances, 4096,
                                 4096, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) _exit(3);
  svdtest::WriteFile(dir + "/ready", "1");
  // Without accept the pipe and its instances stay open, and the child waits in pause until the
  // destructor kills it.
  if (!accept)
    for (;;) pause();
  for (size_t n = 0;; ++n) {
    if (!ConnectNamedPipe(pipe, nullptr)) _exit(4);
    ServeConnection(pipe, dir, replies, n);
    DisconnectNamedPipe(pipe);
  }
}

}  // namespace

PipePeer::PipePeer(std::vector<Reply> replies, bool accept, unsigned instances) {
  // The counter gives each peer of the process its own folder, so ready and req files of an
  // earlier peer are never read.
  static std::atomic<int> counter{0};
  dir_ = svdtest::TestDir() + "/.pipepeer" + std::to_string(counter++);
  std::filesystem::create_directories(dir_);
  // Flushes the stdio buffers so output still pending is not written a second time by the child.
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) Serve(dir_, replies, accept, instances);
  const bool ready = svdtest::WaitFor([&] { return svdtest::FileExists(dir_ + "/ready"); });
  EXPECT_TRUE(ready) << "the test pipe server did not start";
}

PipePeer::~PipePeer() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}
#endif

void ServeConnection(HANDLE pipe, const std::string& dir, const std::vector<PipePeer::Reply>& replies, size_t n) {
  char buf[4096];
  DWORD got = 0;
  if (!ReadFile(pipe, buf, sizeof buf, &got, nullptr)) return;
  const std::string file = dir + "/req." + std::to_string(n);
  // Written under a temporary name and renamed, so Requests never reads a half-written req file.
  svdtest::WriteFile(file + ".tmp", std::string(buf, got));
  std::rename((file + ".tmp").c_str(), file.c_str());
  // With two replies, connection 3 takes replies[min(3, 1)], the last one; no replies gives an
  // empty Reply, so an empty message is written.
  const PipePeer::Reply& reply = replies.empty() ? PipePeer::Reply{} : replies[std::min(n, replies.size() - 1)];
  if (reply.close) return;
  DWORD written = 0;
  WriteFile(pipe, reply.text.data(), static_cast<DWORD>(reply.text.size()), &written, nullptr);
  // Wait for the client to close its end before taking the next one.
  ReadFile(pipe, buf, sizeof buf, &got, nullptr);
}

std::vector<std::string> PipePeer::Requests() const {
  std::vector<std::string> result;
  for (int n = 0;; ++n) {
    const std::string file = dir_ + "/req." + std::to_string(n);
    if (!svdtest::FileExists(file)) break;
    result.push_back(svdtest::ReadFile(file));
  }
  return result;
}

void WriteModuleIni(const std::string& content) {
  const std::string name = GetModuleIniName();
  svdtest::WriteFile(svdtest::TestDir() + "/" + name.substr(name.rfind(PathDelim) + 1), content);
}

void WriteSvdWebIni(const std::string& content) { svdtest::WriteFile(svdtest::TestDir() + "/SvdWeb.INI", content); }

std::string WebClientsIni(const std::string& htmlRootDir, const std::string& svdSubDir) {
  return "[TWebClients]\r\nHtmlRootDir=" + htmlRootDir + "\r\nSvdSubDir=" + svdSubDir + "\r\n";
}

// For "a\r\nb" the lines are a and b with endsWithCrLf false; for "a\r\n" only a, with true; an
// empty file gives no lines and false.
std::vector<std::string> PageLines(const std::string& path, bool* endsWithCrLf) {
  const std::string text = svdtest::ReadFile(path);
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back(text.substr(pos));
      pos = text.size();
      if (endsWithCrLf) *endsWithCrLf = false;
      return lines;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  if (endsWithCrLf) *endsWithCrLf = !text.empty();
  return lines;
}

}  // namespace webtest
