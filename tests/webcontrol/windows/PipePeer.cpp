// The pipe server of PipePeer.h on Windows (the rest of the unit is
// ../PipePeer.cpp, shared by both builds): the server runs on a thread
// of the test process (Windows has no fork), over the system's named pipe
// "\\.\pipe\SORVEDALE"; the library's client end meets it as it would meet
// another process. The destructor stops the thread by cancelling its pipe
// call (CancelIoEx), again until the thread is gone, so a call that started
// just after a cancel is cancelled too.
#include "../PipePeer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "support/TestSupport.h"

namespace webtest {

namespace {

struct Server {
  std::atomic<HANDLE> pipe{INVALID_HANDLE_VALUE};  // the instance being served or waited on
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::thread thread;
};

std::mutex ServersMutex;
std::map<const PipePeer*, std::unique_ptr<Server>> Servers;

HANDLE NewInstance(DWORD instances) {
  return CreateNamedPipeA("\\\\.\\pipe\\SORVEDALE", PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                          instances, 4096, 4096, 0, nullptr);
}

// A Windows pipe instance takes no new client between its disconnect and
// the next ConnectNamedPipe (a client then finds the pipe busy, and the
// library does not wait), so the next instance is made, listening, before
// the served one is dropped.
void Serve(Server& server, const std::string& dir, const std::vector<PipePeer::Reply>& replies) {
  for (size_t n = 0; !server.stop; ++n) {
    const HANDLE pipe = server.pipe;
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) break;
    const HANDLE next = NewInstance(2);
    if (next == INVALID_HANDLE_VALUE) break;
    ServeConnection(pipe, dir, replies, n);
    server.pipe = next;
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
  }
  server.done = true;
}

}  // namespace

PipePeer::PipePeer(std::vector<Reply> replies, bool accept, unsigned instances) {
  static std::atomic<int> counter{0};
  dir_ = svdtest::TestDir() + "/.pipepeer" + std::to_string(counter++);
  std::filesystem::create_directories(dir_);
  auto server = std::make_unique<Server>();
  // The connections are served one after the other, as by the POSIX peer's
  // one accepting loop.
  server->pipe = NewInstance(accept ? 2 : instances);
  EXPECT_NE(server->pipe.load(), INVALID_HANDLE_VALUE) << "the test pipe server did not start, error " << GetLastError();
  if (server->pipe != INVALID_HANDLE_VALUE && accept)
    server->thread = std::thread(Serve, std::ref(*server), dir_, std::move(replies));
  std::lock_guard<std::mutex> g(ServersMutex);
  Servers[this] = std::move(server);
}

PipePeer::~PipePeer() {
  std::unique_ptr<Server> server;
  {
    std::lock_guard<std::mutex> g(ServersMutex);
    server = std::move(Servers[this]);
    Servers.erase(this);
  }
  if (!server) return;
  server->stop = true;
  if (server->thread.joinable()) {
    for (int tries = 0; tries < 2000 && !server->done; ++tries) {
      CancelIoEx(server->pipe, nullptr);
      Sleep(5);
    }
    server->thread.join();
  }
  if (server->pipe != INVALID_HANDLE_VALUE) CloseHandle(server->pipe);
}

}  // namespace webtest
