// TPipeClient against a real pipe server process (ipc_helper pipe-server):
// the open, read and write messages with their system codes, the reply
// lengths of one read, and the Active property.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/IpcTestUtil.h"
#include "webcontrol/station/Pipes.h"

namespace {

using ipctest::HelperProcess;

std::string Digits(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}

std::string OpenError(TPipeClient& client) {
  try {
    client.ChangeActive(true);
  } catch (const EPipe& e) {
    return e.Message;
  }
  return "";
}

TEST(Pipes, OpenWithoutServerRaisesCode2AndStaysClosed) {
  TPipeClient client(nullptr);
  client.PipeName = "SORVEDALE";
  EXPECT_EQ(client.GetPipePath(), "\\\\.\\pipe\\SORVEDALE");
  EXPECT_EQ(OpenError(client), "TPipeClient.CreateFile error = 2");
  EXPECT_FALSE(client.Active);
  EXPECT_EQ(client.PipeHandle, INVALID_HANDLE_VALUE);
}

TEST(Pipes, BusyPipeRaisesCode231AtOnce) {
  HelperProcess server(IPC_HELPER, {"pipe-server", "SORVEDALE", "1", "idle"});
  ASSERT_TRUE(server.Ok());
  TPipeClient first(nullptr), second(nullptr);
  first.PipeName = second.PipeName = "SORVEDALE";
  first.ChangeActive(true);
  EXPECT_TRUE(first.Active);
  EXPECT_EQ(OpenError(second), "TPipeClient.CreateFile error = 231");
  EXPECT_FALSE(second.Active);
  first.ChangeActive(false);
  EXPECT_EQ(server.Stop(), 0);
}

// The exchange's one read of 255 bytes: 0 bytes is no error, a longer reply
// gives its first 255 bytes.
TEST(Pipes, OneReadOf255BytesPerReply) {
  for (int replyLen : {0, 255, 300}) {
    HelperProcess server(IPC_HELPER, {"pipe-server", "SORVEDALE", "4", "reply", std::to_string(replyLen)});
    ASSERT_TRUE(server.Ok());
    TPipeClient client(nullptr);
    client.PipeName = "SORVEDALE";
    client.ChangeActive(true);
    const std::string request = "channelupdate cmdid=1 acq=2";
    uint32_t written = 0;
    client.Write(request.data(), static_cast<int32_t>(request.size()), written);
    EXPECT_EQ(written, request.size());
    char reply[255];
    uint32_t read = 999;
    client.Read(reply, sizeof reply, read);
    const int expected = replyLen < 255 ? replyLen : 255;
    EXPECT_EQ(read, static_cast<uint32_t>(expected)) << replyLen;
    EXPECT_EQ(std::string(reply, read), Digits(expected));
    client.ChangeActive(false);
    EXPECT_EQ(server.Stop(), 0);
  }
}

TEST(Pipes, ServerClosingUnansweredGivesReadThenWriteErrors) {
  HelperProcess server(IPC_HELPER, {"pipe-server", "SORVEDALE", "1", "close"});
  ASSERT_TRUE(server.Ok());
  TPipeClient client(nullptr);
  client.PipeName = "SORVEDALE";
  client.ChangeActive(true);
  uint32_t n = 0;
  client.Write("channelupdate x", 15, n);
  char reply[255];
  try {
    client.Read(reply, sizeof reply, n);
    ADD_FAILURE() << "no error";
  } catch (const EPipe& e) {
    EXPECT_EQ(e.Message, "TPipeClient.Read : Broken pipe, error = 109");
  }
  EXPECT_TRUE(client.Active);  // open until closed or freed
  try {
    client.Write("again", 5, n);
    ADD_FAILURE() << "no error";
  } catch (const EPipe& e) {
    EXPECT_EQ(e.Message, "TPipeClient.Write : Broken pipe, error = 109");
  }
  EXPECT_EQ(server.Stop(), 0);
}

// Active is published and written through ChangeActive: setting it twice
// opens once; the owner's destruction closes the pipe.
TEST(Pipes, ActivePropertyOpensOnceAndOwnerCloses) {
  // Instances to spare: a closed connection holds its instance until the
  // server has taken it and let it go, on Windows too.
  HelperProcess server(IPC_HELPER, {"pipe-server", "SORVEDALE", "4", "reply", "2"});
  ASSERT_TRUE(server.Ok());
  const TPropList& props = TPipeClient::StaticPropList();
  ASSERT_EQ(props.size(), 4u);
  EXPECT_EQ(props[2].Name, "PipeName");
  EXPECT_EQ(props[3].Name, "Active");
  HANDLE opened = nullptr;
  {
    TComponent owner(nullptr);
    auto* client = new TPipeClient(&owner);
    props[2].SetStr(*client, "SORVEDALE");
    EXPECT_EQ(client->PipeName, "SORVEDALE");
    props[3].SetOrd(*client, 1);
    EXPECT_EQ(props[3].GetOrd(*client), 1);
    opened = client->PipeHandle;
    client->ChangeActive(true);
    EXPECT_EQ(client->PipeHandle, opened);
    client->ChangeActive(false);
    EXPECT_FALSE(client->Active);
    EXPECT_EQ(client->PipeHandle, opened);  // closing does not clear it
    client->ChangeActive(false);
    client->ChangeActive(true);
    opened = client->PipeHandle;
  }
  EXPECT_FALSE(CloseHandle(opened));  // the owner's destruction closed it
  EXPECT_EQ(server.Stop(), 0);
}

TEST(Pipes, PlainPipeIsAbstract) {
  TPipe pipe(nullptr);
  pipe.PipeName = "x";
  try {
    pipe.ChangeActive(true);
    ADD_FAILURE() << "no error";
  } catch (const EAbstractError& e) {
    EXPECT_EQ(e.Message, "Abstract Error");
  }
  try {
    pipe.RaisePipeError("Oops = 5");
  } catch (const EPipe& e) {
    EXPECT_EQ(e.ClassName(), "EPipe");
    EXPECT_EQ(e.Message, "TPipe.Oops = 5");
  }
}

}  // namespace
