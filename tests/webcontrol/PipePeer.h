// Test peers of the web control library's exchange: a small pipe server in
// a forked child process, serving "\\.\pipe\SORVEDALE" in the test's IPC
// namespace, that records each request exactly as it arrived and answers
// with replies the test chooses (or none, or never accepts). Used where the
// data station stand-in cannot give the exact reply a case needs.
//
// Also the settings-file helper: every test that creates a TWebClients puts
// its module INI file into its own folder first, so nothing is written
// beside the test program.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "win32/wintypes.h"

namespace webtest {

class PipePeer {
 public:
  struct Reply {
    std::string text;
    bool close = false;  // close the connection without replying
  };
  // Serves connections one after the other; the i-th gets replies[i], the
  // last one repeated. `accept` false: the pipe exists with `instances`
  // places for waiting clients, but no connection is ever accepted.
  explicit PipePeer(std::vector<Reply> replies, bool accept = true, unsigned instances = 4);
  ~PipePeer();
  PipePeer(const PipePeer&) = delete;
  PipePeer& operator=(const PipePeer&) = delete;

  // The requests received so far, in order, byte for byte.
  std::vector<std::string> Requests() const;

 private:
  pid_t pid_ = -1;
  std::string dir_;
};

// One connection of the pipe server, on either build: the request kept as
// the n-th (a file of `dir`), the n-th reply (the last one repeated) written
// unless it closes, and then the client's close awaited before the next one.
void ServeConnection(HANDLE pipe, const std::string& dir, const std::vector<PipePeer::Reply>& replies, size_t n);

// Writes the settings file of a TWebClients created in this process (the
// test program's module INI name) into the current folder.
void WriteModuleIni(const std::string& content);
// The same for the library SvdWeb.so: SvdWeb.INI in the current folder.
void WriteSvdWebIni(const std::string& content);
// Settings text of the section TWebClients with the given values.
std::string WebClientsIni(const std::string& htmlRootDir, const std::string& svdSubDir = "Svd");

// The page file's lines, split at CR LF; `endsWithCrLf` tells whether the
// last line was ended too.
std::vector<std::string> PageLines(const std::string& path, bool* endsWithCrLf = nullptr);

}  // namespace webtest
