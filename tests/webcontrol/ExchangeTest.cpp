// The exchange with the data station program, TWebClient::SendHostMsg: what
// goes out on the pipe (command word, the 254-character cut), what comes
// back (0, 255 and more bytes), the error replies of a failed exchange, the
// unsupported code, the broadcast transport of non-NT systems, and the
// request's own buffer beside its message slot.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "PipePeer.h"
#include "support/DroppedPipe.h"
#include "support/TestSupport.h"
#include "webcontrol/WebControlu.h"
#include "webcontrol/station/SvdSharedMemu.h"
#include "win32/winpipe.h"

namespace fs = std::filesystem;

namespace {

using svdtest::Station;

using svdtest::DroppedPipeError;
const std::string DroppedPipeReply = "ER TPipeClient.Read : Broken pipe, error = " + std::to_string(DroppedPipeError);

// The position digits of the station's --long-reply text: "ER " then '0' + i % 10.
std::string LongReply(size_t n) {
  std::string r = std::string("ER ").substr(0, std::min<size_t>(n, 3));
  for (size_t i = r.size(); i < n; ++i) r.push_back(static_cast<char>('0' + i % 10));
  return r;
}

class ExchangeTest : public testing::Test {
 protected:
  void SetUp() override {
    webtest::WriteModuleIni(webtest::WebClientsIni(svdtest::TestDir() + "/html/"));
    clients_ = std::make_unique<TWebClients>(nullptr);
    client_ = clients_->FindOrAddClient("127.0.0.1");
  }
  std::string Send(const std::string& text, int32_t code = 8004, int32_t capacity = 255) {
    ShortString msg = ToShortString(text);
    client_->SendHostMsg(code, msg, capacity);
    EXPECT_EQ(client_->HostPipe, nullptr);
    return msg.Str();
  }

  std::unique_ptr<TWebClients> clients_;
  TWebClient* client_ = nullptr;
};

TEST_F(ExchangeTest, WithoutAStationTheReplyIsTheOpenError) {
  EXPECT_EQ(Send("channel=1"), "ER TPipeClient.CreateFile error = 2");
  EXPECT_EQ(client_->VersionInfo.dwOSVersionInfoSize, 148u);
  EXPECT_EQ(client_->VersionInfo.dwPlatformId, 2u);
}

#ifndef _WIN32  // the stand-in's client helper and its places for waiting clients
TEST_F(ExchangeTest, ABusyPipeGivesItsErrorAtOnce) {
  webtest::PipePeer peer({}, /*accept=*/false, /*instances=*/1);
  // Fill the places for waiting clients.
  std::vector<HANDLE> waiting;
  for (int i = 0; i < 64; ++i) {
    HANDLE h = OpenNamedPipeClient("\\\\.\\pipe\\SORVEDALE", 0xC0000000u);
    if (h == INVALID_HANDLE_VALUE) break;
    waiting.push_back(h);
  }
  ASSERT_EQ(GetLastError(), 231u);
  EXPECT_EQ(Send("channel=1"), "ER TPipeClient.CreateFile error = 231");
  for (HANDLE h : waiting) CloseHandle(h);
}
#endif

TEST_F(ExchangeTest, TheRequestIsTheCommandWordAndAtMost240QueryCharacters) {
  webtest::PipePeer peer({{"OK"}});
  const std::string q240(240, 'q'), q241 = std::string(240, 'r') + "s", q255(255, 't');
  EXPECT_EQ(Send("cmdid=3 channel=1"), "OK");
  EXPECT_EQ(Send(q240), "OK");
  EXPECT_EQ(Send(q241), "OK");
  EXPECT_EQ(Send(q255), "OK");
  EXPECT_EQ(Send(""), "OK");
  EXPECT_EQ(peer.Requests(), (std::vector<std::string>{"channelupdate cmdid=3 channel=1", "channelupdate " + q240,
                                                       "channelupdate " + q241.substr(0, 240),
                                                       "channelupdate " + q255.substr(0, 240), "channelupdate "}));
}

TEST_F(ExchangeTest, TheReplyIsOneReadOfAtMost255Bytes) {
  struct Case {
    long length;
    std::string reply;
  } cases[] = {{0, ""}, {2, "ER"}, {255, LongReply(255)}, {300, LongReply(255)}};
  for (const Case& c : cases) {
    Station station({"--long-reply", std::to_string(c.length)});
    EXPECT_EQ(Send("channel=1"), c.reply) << c.length;
    EXPECT_EQ(Send("channel=1", 8004, 10), c.reply.substr(0, 10)) << c.length;
  }
}

TEST_F(ExchangeTest, AFailedExchangeBecomesAnErrorReply) {
  {
    Station station({"--no-reply"});
    EXPECT_EQ(Send("channel=1"), DroppedPipeReply);
  }
  // Error replies are cut to the capacity too.
  EXPECT_EQ(Send("channel=1", 8004, 12), "ER TPipeClie");
  EXPECT_EQ(Send("channel=1", 8004, 0), "");
}

TEST_F(ExchangeTest, AnotherCodeIsRefusedOnNTWithoutOpeningThePipe) {
  webtest::PipePeer peer({{"OK 1"}, {"OK 2"}});
  EXPECT_EQ(Send("channel=1", 7), "ER unsupported svdMsg: 7");
  EXPECT_EQ(Send("channel=1", -8004), "ER unsupported svdMsg: -8004");
  EXPECT_EQ(Send("channel=1", 7, 20), "ER unsupported svdMs");
  EXPECT_EQ(Send("channel=2"), "OK 1");
  EXPECT_EQ(peer.Requests(), std::vector<std::string>{"channelupdate channel=2"});
}

#ifndef _WIN32  // the stand-in's version switch; under Wine the broadcast is checked end to end
TEST_F(ExchangeTest, OffNTTheSlotIsBroadcastWithCode8004WhateverTheCode) {
  setenv("SVD_WIN32_PLATFORM", "1", 1);
  MsgSlot* slot = NextMsgSlot();
  ASSERT_NE(slot, nullptr);
  // No window answers: the request stays, and is no reply.
  slot->Assign("channel=1");
  client_->SendHostMsg(7, *slot, 255);
  EXPECT_EQ(slot->Str(), "");
  EXPECT_EQ(client_->VersionInfo.dwPlatformId, 1u);

  Station station({"--reply-error", "from the window"});
  for (int32_t code : {8004, 7}) {
    slot->Assign("channel=1");
    client_->SendHostMsg(code, *slot, 255);
    EXPECT_EQ(slot->Str(), "ER from the window") << code;
  }
  EXPECT_NE(station.Log().find("window \"channel=1\""), std::string::npos) << station.Log();
  EXPECT_EQ(station.Log().find("ignored"), std::string::npos) << station.Log();
  unsetenv("SVD_WIN32_PLATFORM");
}
#endif

}  // namespace

namespace {

// The exchange through a message slot of the shared block, as the page makes
// it: the request and the reply in the request's own buffer, the slot only
// written. The slot here holds what another request put there meanwhile.
TEST_F(ExchangeTest, TheRequestsOwnBufferCarriesTheExchangeAndTheSlotGetsTheReply) {
  MsgSlot* slot = NextMsgSlot();
  ASSERT_NE(slot, nullptr);
  {
    webtest::PipePeer peer({{"OK mine"}, {"", true}});
    slot->Assign("channel=9 another request");
    ShortString msg = ToShortString("channel=1");
    client_->SendHostMsg(8004, msg, 255, slot);
    EXPECT_EQ(msg.Str(), "OK mine");
    EXPECT_EQ(slot->Str(), "OK mine");
    EXPECT_EQ(peer.Requests(), std::vector<std::string>{"channelupdate channel=1"});
    // An error reply goes to the slot too.
    msg = ToShortString("channel=1");
    client_->SendHostMsg(8004, msg, 255, slot);
    EXPECT_EQ(msg.Str(), DroppedPipeReply);
    EXPECT_EQ(slot->Str(), msg.Str());
  }

#ifndef _WIN32  // the stand-in's version switch; under Wine the broadcast is checked end to end
  setenv("SVD_WIN32_PLATFORM", "1", 1);
  struct Case {
    std::vector<std::string> station;  // none: no station runs
    std::string reply;
    std::string slotAfter;
  } cases[] = {{{}, "", "channel=1"}, {{"--reply-error", "from the window"}, "ER from the window", "ER from the window"}};
  for (const Case& c : cases) {
    std::unique_ptr<Station> station;
    if (!c.station.empty()) station = std::make_unique<Station>(c.station);
    slot->Assign("channel=1");
    ShortString msg = ToShortString("channel=1");
    client_->SendHostMsg(8004, msg, 255, slot);
    EXPECT_EQ(msg.Str(), c.reply);
    EXPECT_EQ(slot->Str(), c.slotAfter);
  }
  unsetenv("SVD_WIN32_PLATFORM");
#endif
}

}  // namespace
