// Named pipes between two processes: the client's open, read and write
// results and codes against a real server process (ipc_helper pipe-server).
#include <gtest/gtest.h>

#include <string>

#include "IpcTestUtil.h"
#include "win32/windows.h"

namespace {

using ipctest::HelperProcess;
using ipctest::NamespaceObjects;

const char* const PipePath = "\\\\.\\pipe\\TestPipe";

std::string Digits(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}

HANDLE OpenClient() { return OpenNamedPipeClient(PipePath, GENERIC_READ | GENERIC_WRITE); }

TEST(IpcPipe, NoServerIsFileNotFound) {
  SetLastError(0);
  EXPECT_EQ(OpenClient(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(IpcPipe, BadNamesAreRefused) {
  for (const char* name : {"\\\\.\\pipe\\", "\\\\.\\nopipe\\x", "TestPipe", ""}) {
    SetLastError(0);
    EXPECT_EQ(OpenNamedPipeClient(name, GENERIC_READ), INVALID_HANDLE_VALUE) << name;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << name;
  }
}

// One read of 255 bytes takes at most 255 bytes of one reply.
TEST(IpcPipe, OneReadTakesAtMost255BytesOfOneReply) {
  struct Case {
    int replyLen;
    DWORD expected;
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{255, 255}, Case{300, 255}}) {
    HelperProcess server(IPC_HELPER, {"pipe-server", "TestPipe", "2", "reply", std::to_string(c.replyLen)});
    ASSERT_TRUE(server.Ok());
    HANDLE pipe = OpenClient();
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
    const std::string request = "channelupdate cmdid=1";
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(pipe, request.data(), static_cast<DWORD>(request.size()), &written, nullptr));
    EXPECT_EQ(written, request.size());
    char buffer[255];
    DWORD read = 12345;
    ASSERT_TRUE(ReadFile(pipe, buffer, sizeof buffer, &read, nullptr)) << c.replyLen << " " << GetLastError();
    EXPECT_EQ(read, c.expected) << c.replyLen;
    EXPECT_EQ(std::string(buffer, read), Digits(static_cast<int>(c.expected)));
    EXPECT_TRUE(CloseHandle(pipe));
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(NamespaceObjects(), std::vector<std::string>{}) << c.replyLen;
  }
}

TEST(IpcPipe, ServerThatClosesUnansweredIsBrokenPipe) {
  HelperProcess server(IPC_HELPER, {"pipe-server", "TestPipe", "1", "close"});
  ASSERT_TRUE(server.Ok());
  HANDLE pipe = OpenClient();
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(pipe, "x", 1, &n, nullptr));
  char buffer[255];
  EXPECT_FALSE(ReadFile(pipe, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  EXPECT_EQ(n, 0u);
  // Writing to the closed end fails the same way, and no SIGPIPE ends us.
  EXPECT_FALSE(WriteFile(pipe, "more", 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  CloseHandle(pipe);
  EXPECT_EQ(server.Stop(), 0);
}

// Every instance busy: refused at once with 231, never waited for.
TEST(IpcPipe, BusyPipeIsRefusedAtOnce) {
  HelperProcess server(IPC_HELPER, {"pipe-server", "TestPipe", "1", "idle"});
  ASSERT_TRUE(server.Ok());
  HANDLE first = OpenClient();
  ASSERT_NE(first, INVALID_HANDLE_VALUE) << GetLastError();
  SetLastError(0);
  EXPECT_EQ(OpenClient(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  CloseHandle(first);
  EXPECT_EQ(server.Stop(), 0);
}

// A server that dies leaves its socket behind: clients see no pipe, and the
// next server takes the name over.
TEST(IpcPipe, KilledServerCountsAsNoServer) {
  {
    HelperProcess server(IPC_HELPER, {"pipe-server", "TestPipe", "1", "reply", "2"});
    ASSERT_TRUE(server.Ok());
    server.Kill();
  }
  SetLastError(0);
  EXPECT_EQ(OpenClient(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HelperProcess server(IPC_HELPER, {"pipe-server", "TestPipe", "1", "reply", "2"});
  ASSERT_TRUE(server.Ok());
  HANDLE pipe = OpenClient();
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  char buffer[16];
  ASSERT_TRUE(WriteFile(pipe, "q", 1, &n, nullptr));
  ASSERT_TRUE(ReadFile(pipe, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "01");
  CloseHandle(pipe);
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(NamespaceObjects(), std::vector<std::string>{});
}

// A second live server of the same name is refused; the names match
// without regard to letter case, as on Windows.
TEST(IpcPipe, OneServingProcessPerName) {
  HelperProcess server(IPC_HELPER, {"pipe-server", "TestPipe", "1", "reply", "2"});
  ASSERT_TRUE(server.Ok());
  SetLastError(0);
  EXPECT_EQ(CreateNamedPipeA("\\\\.\\PIPE\\testpipe", PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 0, 0,
                             0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HANDLE pipe = OpenNamedPipeClient("\\\\.\\PIPE\\TESTPIPE", GENERIC_READ | GENERIC_WRITE);
  EXPECT_NE(pipe, INVALID_HANDLE_VALUE);
  CloseHandle(pipe);
  EXPECT_EQ(server.Stop(), 0);
}

TEST(IpcPipe, ReadAndWriteRefuseOtherHandles) {
  char buffer[4];
  DWORD n = 7;
  EXPECT_FALSE(ReadFile(nullptr, buffer, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, buffer, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
