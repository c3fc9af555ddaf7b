// The shared block and its slot ring: the layout as the data station sees
// it, the ring walk, the range error, and many processes taking slots at
// once while another process holds the block open.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "platform/win32/IpcTestUtil.h"
#include "webcontrol/station/SharedMem.h"
#include "webcontrol/station/SvdSharedMemu.h"

namespace {

using ipctest::HelperProcess;
using ipctest::NamespaceObjects;
using Objects = std::vector<std::string>;

int32_t ReadInt(const SharedBlock* block, size_t offset) {
  int32_t v;
  std::memcpy(&v, reinterpret_cast<const char*>(block) + offset, sizeof v);
  return v;
}
void WriteInt(SharedBlock* block, size_t offset, int32_t v) {
  std::memcpy(reinterpret_cast<char*>(block) + offset, &v, sizeof v);
}

size_t OffsetOf(const SharedBlock* block, const void* p) {
  return static_cast<size_t>(static_cast<const char*>(p) - reinterpret_cast<const char*>(block));
}

TEST(SvdSharedMemu, FirstRequestWithoutDataStation) {
  EXPECT_EQ(SharedBlockMem, nullptr);
  SharedBlock* block = GetSharedBlock();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GetSharedBlock(), block);
  EXPECT_EQ(ReadInt(block, 0), 5389);
  MsgSlot* slot = NextMsgSlot();
  EXPECT_EQ(OffsetOf(block, slot), 12u);
  EXPECT_EQ(ReadInt(block, 4), 1);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(block)[5132], 0);  // empty channel list
  SvdSharedMemFinalization();
  EXPECT_EQ(SharedBlockMem, nullptr);
  EXPECT_EQ(SharedMemInstance, nullptr);
  EXPECT_EQ(NamespaceObjects(), Objects{});
}

TEST(SvdSharedMemu, RingIndexEdges) {
  SharedBlock* block = GetSharedBlock();
  ASSERT_NE(block, nullptr);
  WriteInt(block, 4, 19);
  EXPECT_EQ(OffsetOf(block, NextMsgSlot()), 4876u);
  EXPECT_EQ(ReadInt(block, 4), 0);
  struct Case {
    int32_t start, after;
  };
  for (const Case c : {Case{20, 0}, Case{25, 0}, Case{-1, 0}, Case{-7, -6}}) {
    WriteInt(block, 4, c.start);
    try {
      NextMsgSlot();
      ADD_FAILURE() << c.start;
    } catch (const ERangeError& e) {
      EXPECT_EQ(e.Message, "Range check error");
    }
    EXPECT_EQ(ReadInt(block, 4), c.after) << c.start;
  }
  WriteInt(block, 4, 25);
  EXPECT_THROW(NextMsgSlot(), ERangeError);
  EXPECT_EQ(OffsetOf(block, NextMsgSlot()), 12u);
  SvdSharedMemFinalization();
}

// With the data station (here another process) holding the block, its
// contents survive each request and the ring walks on: 21 takings give
// 0..19 and then 0 again; BlockSize is written by each opener.
TEST(SvdSharedMemu, RingWalksWhileAnotherProcessHoldsTheBlock) {
  HelperProcess station(STATION_HELPER, {"hold-block", "Channel 1,Channel 2"});
  ASSERT_TRUE(station.Ok());
  SharedBlock* block = GetSharedBlock();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->ChannelList.Str(), "Channel 1,Channel 2");
  for (int i = 0; i < 21; ++i) EXPECT_EQ(NextMsgSlot(), &block->MsgSlots[i % 20]) << i;
  SvdSharedMemFinalization();
  EXPECT_EQ(svdtest::Run(STATION_HELPER, {"take-slot", "/"}).out, "1\n");
  EXPECT_EQ(station.Stop(), 0);
  EXPECT_EQ(NamespaceObjects(), Objects{});
}

// 40 processes take one slot each at the same moment: the semaphore gives
// each a different step, so every slot is handed out exactly twice.
TEST(SvdSharedMemu, ConcurrentTakersShareTheRingFairly) {
  HelperProcess station(STATION_HELPER, {"hold-block", "A"});
  ASSERT_TRUE(station.Ok());
  const std::string go = svdtest::TestDir() + "/go";
  std::vector<std::unique_ptr<svdtest::Child>> takers;
  for (int i = 0; i < 40; ++i)
    takers.push_back(std::make_unique<svdtest::Child>(STATION_HELPER, std::vector<std::string>{"take-slot", go}));
  svdtest::WriteFile(go, "");
  std::map<int, int> handedOut;
  for (auto& t : takers) {
    ASSERT_EQ(t->Wait(), 0) << t->Stdout();
    handedOut[std::stoi(t->Stdout())]++;
  }
  std::map<int, int> expected;
  for (int i = 0; i < 20; ++i) expected[i] = 2;
  EXPECT_EQ(handedOut, expected);
  EXPECT_EQ(station.Stop(), 0);
  EXPECT_EQ(NamespaceObjects(), Objects{});
}

// The last holder killed: the next opener starts from a zeroed block.
TEST(SvdSharedMemu, KilledLastHolderMeansAFreshBlock) {
  {
    HelperProcess station(STATION_HELPER, {"hold-block", "A,B"});
    ASSERT_TRUE(station.Ok());
    EXPECT_EQ(svdtest::Run(STATION_HELPER, {"take-slot", "/"}).out, "0\n");
    station.Kill();
  }
  SharedBlock* block = GetSharedBlock();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->ChannelList.Len, 0);
  EXPECT_EQ(OffsetOf(block, NextMsgSlot()), 12u);
  SvdSharedMemFinalization();
  EXPECT_EQ(NamespaceObjects(), Objects{});
}

// A view that cannot be mapped: nil block and slot, nothing written, and
// no second attempt in the process.
TEST(SvdSharedMemu, NoViewGivesNoBlock) {
  HelperProcess holder(IPC_HELPER, {"hold-mapping", "SvdSharedMem", "4096", "-"});
  ASSERT_TRUE(holder.Ok());
  EXPECT_EQ(GetSharedBlock(), nullptr);
  EXPECT_NE(SharedBlockMem, nullptr);
  EXPECT_EQ(NextMsgSlot(), nullptr);
  EXPECT_EQ(holder.Stop(), 0);
  EXPECT_EQ(GetSharedBlock(), nullptr);  // not opened again
  SvdSharedMemFinalization();
}

}  // namespace
