// TSharedMem: property rules and error codes, the locked counter step, and
// the opening cases against other processes (another holder of the block,
// a mapping without its semaphore, a hold that outlasts the lock time-out).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32/IpcTestUtil.h"
#include "webcontrol/station/SharedMem.h"

namespace {

using ipctest::HelperProcess;
using ipctest::NamespaceObjects;
using Objects = std::vector<std::string>;

// Reaches the lock for the tests.
class ProbeMem : public TSharedMem {
 public:
  using TSharedMem::TSharedMem;
  using TSharedMem::Lock;
  using TSharedMem::Unlock;
  HANDLE Mapping() const { return MappingHandle; }
  HANDLE Semaphore() const { return SemaphoreHandle; }
};

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ESharedMem& e) {
    return e.Message;
  }
  return "";
}

// Free means count 1: one taking succeeds, and it is given back.
bool SemaphoreIsFree(const char* name) {
  HANDLE h = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name);
  if (!h) return false;
  const bool taken = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  const bool full = taken && ReleaseSemaphore(h, 1, nullptr) && !ReleaseSemaphore(h, 1, nullptr);
  CloseHandle(h);
  return full;
}

ProbeMem* OpenMem(const char* name, int32_t size) {
  auto* mem = new ProbeMem(nullptr);
  mem->ChangeMemSize(size);
  mem->ChangeMemName(name);
  mem->ChangeActive(true);
  return mem;
}

TEST(SharedMem, PropertyRulesAndOrder) {
  ProbeMem mem(nullptr);
  const TPropList& props = TSharedMem::StaticPropList();
  ASSERT_EQ(props.size(), 5u);
  EXPECT_EQ(props[2].Name, "MemName");
  EXPECT_EQ(props[3].Name, "MemSize");
  EXPECT_EQ(props[4].Name, "Active");
  // The size is tested before the name.
  EXPECT_EQ(ErrorOf([&] { mem.ChangeActive(true); }), "-5 Memory size must be non zero");
  mem.ChangeMemSize(64);
  EXPECT_EQ(ErrorOf([&] { mem.ChangeActive(true); }), "-4 Memory name must not be empty");
  EXPECT_FALSE(mem.Active());
  props[2].SetStr(mem, "Block");
  props[4].SetOrd(mem, 1);  // through ChangeActive
  ASSERT_TRUE(mem.Active());
  HANDLE mapping = mem.Mapping();
  mem.ChangeActive(true);  // no second mapping
  EXPECT_EQ(mem.Mapping(), mapping);
  mem.ChangeMemSize(64);
  mem.ChangeMemName("Block");
  EXPECT_EQ(ErrorOf([&] { mem.ChangeMemSize(65); }), "-7 Can not change memory size when active");
  EXPECT_EQ(ErrorOf([&] { mem.ChangeMemName("block"); }), "-6 Can not change memory name when active");
  EXPECT_EQ(mem.MemSize(), 64);
  EXPECT_EQ(mem.MemName(), "Block");
  static_cast<char*>(mem.Memory())[0] = 'k';
  mem.ChangeActive(false);
  EXPECT_EQ(mem.Memory(), nullptr);
  EXPECT_EQ(mem.Mapping(), nullptr);
  EXPECT_EQ(mem.Semaphore(), nullptr);
  mem.ChangeActive(false);
  EXPECT_EQ(NamespaceObjects(), Objects{});
  mem.ChangeActive(true);  // mapped again, and new since nobody held it
  EXPECT_TRUE(mem.Active());
  EXPECT_EQ(static_cast<char*>(mem.Memory())[0], 0);
}

TEST(SharedMem, OneInstancePerProcess) {
  auto* first = new TSharedMem(nullptr);
  EXPECT_EQ(SharedMemInstance, first);
  try {
    TSharedMem second(nullptr);
    ADD_FAILURE() << "second instance created";
  } catch (const ESharedMem&) {
    ADD_FAILURE() << "wrong class";
  } catch (const Exception& e) {
    EXPECT_EQ(e.ClassName(), "Exception");
    EXPECT_EQ(e.Message, "Drop only one of these components on your form !");
  }
  EXPECT_EQ(SharedMemInstance, first);
  delete first;
  EXPECT_EQ(SharedMemInstance, nullptr);
  TComponent owner(nullptr);
  new TSharedMem(&owner);
  EXPECT_NE(SharedMemInstance, nullptr);
  SharedMemFinalization();
  EXPECT_EQ(SharedMemInstance, nullptr);
  EXPECT_EQ(owner.ComponentCount(), 0);
}

TEST(SharedMem, IncStepsUnderTheLock) {
  std::unique_ptr<ProbeMem> mem(OpenMem("Block", 64));
  auto* counter = static_cast<int32_t*>(mem->Memory()) + 1;
  struct Case {
    int32_t start, step, limit, result, after;
  };
  for (const Case c : {Case{19, 1, 20, 19, 0}, Case{25, 1, 20, 25, 0}, Case{-3, 1, 20, -3, -2},
                       Case{0, 1, 20, 0, 1}, Case{INT32_MAX, 1, 20, INT32_MAX, INT32_MIN}}) {
    *counter = c.start;
    EXPECT_EQ(mem->Inc(counter, c.step, c.limit), c.result) << c.start;
    EXPECT_EQ(*counter, c.after) << c.start;
  }
  EXPECT_TRUE(SemaphoreIsFree("BlockSem"));
  // The last four bytes of the block still count; one byte further not.
  auto* last = reinterpret_cast<int32_t*>(static_cast<char*>(mem->Memory()) + 60);
  EXPECT_EQ(mem->Inc(last, 1, 20), 0);
  auto* outside = reinterpret_cast<int32_t*>(static_cast<char*>(mem->Memory()) + 61);
  EXPECT_EQ(ErrorOf([&] { mem->Inc(outside, 1, 20); }),
            "-3 " + std::to_string(reinterpret_cast<uintptr_t>(outside)) + " Inc");
  int32_t local = 0;
  EXPECT_EQ(ErrorOf([&] { mem->Inc(&local, 1, 20); }).substr(0, 3), "-3 ");
  EXPECT_TRUE(SemaphoreIsFree("BlockSem"));  // released on the error too
  mem->ChangeActive(false);
  EXPECT_EQ(ErrorOf([&] { mem->Inc(counter, 1, 20); }), "-1 Inc");
}

TEST(SharedMem, FirstOpenerGetsZeroedBlockAndFreeSemaphore) {
  std::unique_ptr<ProbeMem> mem(OpenMem("Block", 5389));
  const char* p = static_cast<const char*>(mem->Memory());
  for (int i = 0; i < 5389; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_TRUE(SemaphoreIsFree("BlockSem"));
  mem.reset();
  EXPECT_EQ(NamespaceObjects(), Objects{});
}

TEST(SharedMem, OpenerKeepsContentsThatAnotherHolderHasWritten) {
  std::unique_ptr<ProbeMem> mem(OpenMem("SvdSharedMem", 5389));
  std::memcpy(static_cast<char*>(mem->Memory()) + 5133, "Channel 1", 9);
  mem.reset();
  EXPECT_EQ(NamespaceObjects(), Objects{});
  // Held open by another library process: contents and semaphore stay.
  HelperProcess holder(STATION_HELPER, {"hold-block", "A,B"});
  ASSERT_TRUE(holder.Ok());
  mem.reset(OpenMem("SvdSharedMem", 5389));
  EXPECT_EQ(std::string(static_cast<char*>(mem->Memory()) + 5133, 3), "A,B");
  EXPECT_TRUE(SemaphoreIsFree("SvdSharedMemSem"));
  EXPECT_EQ(holder.Stop(), 0);
  mem.reset();
  EXPECT_EQ(NamespaceObjects(), Objects{});
}

TEST(SharedMem, MappingWithoutSemaphoreIsZeroed) {
  HelperProcess holder(IPC_HELPER, {"hold-mapping", "SvdSharedMem", "5389", "data of the other holder"});
  ASSERT_TRUE(holder.Ok());
  std::unique_ptr<ProbeMem> mem(OpenMem("SvdSharedMem", 5389));
  ASSERT_TRUE(mem->Active());
  const char* p = static_cast<const char*>(mem->Memory());
  for (int i = 0; i < 5389; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_TRUE(SemaphoreIsFree("SvdSharedMemSem"));
  EXPECT_EQ(holder.Stop(), 0);
}

// A hold of 12 s met at opening: after the 10 s time-out it is broken, the
// block zeroed, and the semaphore left free; the holder's late release then
// finds it at its maximum.
TEST(SharedMem, HoldLongerThanTimeoutIsBrokenAndBlockZeroed) {
  HelperProcess holder(STATION_HELPER, {"hold-lock", "A,B", "12000"});
  ASSERT_TRUE(holder.Ok());
  std::unique_ptr<ProbeMem> mem(OpenMem("SvdSharedMem", 5389));
  ASSERT_TRUE(mem->Active());
  const char* p = static_cast<const char*>(mem->Memory());
  for (int i = 0; i < 5389; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_TRUE(SemaphoreIsFree("SvdSharedMemSem"));
  ASSERT_TRUE(svdtest::WaitFor([&] { return !holder.Child().Stdout().empty(); }, 20000));
  EXPECT_EQ(holder.Child().Stdout(), "release refused 298\n");
  EXPECT_TRUE(SemaphoreIsFree("SvdSharedMemSem"));
  EXPECT_EQ(holder.Stop(), 0);
}

// An existing mapping smaller than MemSize gives no view: inactive, no
// mapping handle, no error.
TEST(SharedMem, ViewThatCannotBeMappedLeavesItInactive) {
  HelperProcess holder(IPC_HELPER, {"hold-mapping", "SvdSharedMem", "100", "-"});
  ASSERT_TRUE(holder.Ok());
  std::unique_ptr<ProbeMem> mem(OpenMem("SvdSharedMem", 5389));
  EXPECT_FALSE(mem->Active());
  EXPECT_EQ(mem->Memory(), nullptr);
  EXPECT_EQ(mem->Mapping(), nullptr);
  EXPECT_EQ(holder.Stop(), 0);
  EXPECT_EQ(NamespaceObjects(), Objects{});
}

}  // namespace
