// Named mappings and semaphores between processes: create-or-open, the
// lifetime of the named object (also past a killed holder), the counts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "IpcTestUtil.h"
#include "win32/windows.h"

namespace {

using ipctest::HelperProcess;
using ipctest::NamespaceObjects;
using Objects = std::vector<std::string>;

HANDLE Mapping(const char* name, DWORD size) {
  return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
}

bool AllZero(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

TEST(IpcMapping, CreatedZeroFilledThenSharedWithAnotherProcess) {
  HANDLE h = Mapping("Block", 5389);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  auto* view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 5389));
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(AllZero(view, 5389));
  std::memcpy(view + 5000, "mine", 4);

  // The other process opens ours (183, our size kept although it asks for
  // less) and writes into it; we see its bytes and it saw ours.
  HelperProcess other(IPC_HELPER, {"hold-mapping", "Block", "100", "theirs"});
  ASSERT_TRUE(other.Ok());
  EXPECT_EQ(other.Child().Stdout(), "opened\n");
  EXPECT_EQ(std::string(view, 6), "theirs");
  EXPECT_EQ(std::string(view + 5000, 4), "mine");
  EXPECT_EQ(other.Stop(), 0);

  // Opening again in this process gives 183 and the same bytes.
  HANDLE again = Mapping("Block", 10);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  auto* second = static_cast<char*>(MapViewOfFile(again, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(std::string(second, 6), "theirs");
  EXPECT_TRUE(UnmapViewOfFile(second));
  CloseHandle(again);

  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_FALSE(UnmapViewOfFile(view));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(NamespaceObjects(), Objects{});
}

TEST(IpcMapping, LivesWhileAnyHolderIsLeft) {
  HelperProcess holder(IPC_HELPER, {"hold-mapping", "Block", "4096", "kept"});
  ASSERT_TRUE(holder.Ok());
  EXPECT_EQ(holder.Child().Stdout(), "created\n");
  HANDLE h = Mapping("Block", 4096);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // A view keeps the mapping after its handle is closed, as on Windows.
  auto* view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  CloseHandle(h);
  EXPECT_EQ(holder.Stop(), 0);
  EXPECT_EQ(NamespaceObjects(), Objects{"map.Block"});
  HANDLE reopened = Mapping("Block", 4096);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(reopened);
  EXPECT_EQ(std::string(view, 4), "kept");
  UnmapViewOfFile(view);
  EXPECT_EQ(NamespaceObjects(), Objects{});

  // With the last holder gone, the next creator starts afresh.
  h = Mapping("Block", 4096);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(AllZero(view, 4096));
  UnmapViewOfFile(view);
  CloseHandle(h);
}

// The last holder killed: no one closes, yet the next opener creates anew.
TEST(IpcMapping, KilledLastHolderLeavesNothingBehind) {
  HelperProcess holder(IPC_HELPER, {"hold-mapping", "Block", "5389", "stale data"});
  ASSERT_TRUE(holder.Ok());
  holder.Kill();
  HANDLE h = Mapping("Block", 64);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  auto* view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(AllZero(view, 64));
  // The new mapping has the new creator's size.
  EXPECT_EQ(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 65), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  UnmapViewOfFile(view);
  CloseHandle(h);
  EXPECT_EQ(NamespaceObjects(), Objects{});
}

TEST(IpcMapping, BadArgumentsFailCleanly) {
  HANDLE sem = CreateSemaphoreA(nullptr, 1, 1, nullptr);
  struct Case {
    HANDLE handle;
    DWORD error;
  };
  for (const Case c : {Case{nullptr, ERROR_INVALID_HANDLE}, Case{INVALID_HANDLE_VALUE, ERROR_INVALID_HANDLE},
                       Case{sem, ERROR_INVALID_HANDLE}}) {
    SetLastError(0);
    EXPECT_EQ(MapViewOfFile(c.handle, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 16), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  CloseHandle(sem);
  EXPECT_EQ(Mapping("Block", 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateFileMappingA(nullptr, nullptr, PAGE_READWRITE, 0, 16, "Block"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(NamespaceObjects(), Objects{});
}

TEST(IpcSemaphore, OpenFindsOnlyLiveSemaphores) {
  SetLastError(0);
  EXPECT_EQ(OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, "Lock"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  {
    HelperProcess holder(IPC_HELPER, {"hold-semaphore", "Lock", "0", "1"});
    ASSERT_TRUE(holder.Ok());
    HANDLE h = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, "Lock");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);  // the creator's count 0
    CloseHandle(h);
    holder.Kill();
  }
  // Killed with the last handle: the semaphore is gone, and a creator gets
  // its own counts.
  EXPECT_EQ(OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, "Lock"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  {
    HelperProcess holder(IPC_HELPER, {"hold-semaphore", "Lock", "0", "1"});
    ASSERT_TRUE(holder.Ok());
    holder.Kill();
  }
  HANDLE h = CreateSemaphoreA(nullptr, 1, 1, "Lock");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  CloseHandle(h);
  EXPECT_EQ(NamespaceObjects(), Objects{});
}

TEST(IpcSemaphore, OpeningIgnoresTheCounts) {
  HelperProcess holder(IPC_HELPER, {"hold-semaphore", "Lock", "0", "1"});
  ASSERT_TRUE(holder.Ok());
  EXPECT_EQ(holder.Child().Stdout(), "created\n");
  HANDLE h = CreateSemaphoreA(nullptr, 1, 1, "Lock");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(h, 30), WAIT_TIMEOUT);
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(h, 1, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(holder.Stop(), 0);
  CloseHandle(h);
  EXPECT_EQ(NamespaceObjects(), Objects{});
}

TEST(IpcSemaphore, ReleaseBeyondTheMaximumChangesNothing) {
  HANDLE h = CreateSemaphoreA(nullptr, 1, 2, "Lock");
  ASSERT_NE(h, nullptr);
  LONG previous = -1;
  EXPECT_FALSE(ReleaseSemaphore(h, 2, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_EQ(previous, -1);
  EXPECT_TRUE(ReleaseSemaphore(h, 1, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_FALSE(ReleaseSemaphore(h, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  // Count 2: two takings, then none.
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
  EXPECT_FALSE(ReleaseSemaphore(h, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(h);
  EXPECT_EQ(CreateSemaphoreA(nullptr, 2, 1, "Lock"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// No owner: a count given back by one process wakes a waiter in another.
TEST(IpcSemaphore, ReleaseWakesAWaiterInAnotherProcess) {
  HANDLE h = CreateSemaphoreA(nullptr, 0, 1, "Lock");
  ASSERT_NE(h, nullptr);
  svdtest::Child waiter(IPC_HELPER, {"wait-semaphore", "Lock"});
  EXPECT_TRUE(waiter.Running());
  ASSERT_TRUE(ReleaseSemaphore(h, 1, nullptr));
  EXPECT_EQ(waiter.Wait(), 0);
  EXPECT_EQ(waiter.Stdout(), "taken\n");
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);  // the waiter took it
  CloseHandle(h);
  EXPECT_EQ(NamespaceObjects(), Objects{});
}

}  // namespace
