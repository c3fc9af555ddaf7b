// Named mappings and semaphores between processes: create-or-open, the
// lifetime of the named object (also past a killed holder), the counts, and
// the state that another process spoiled.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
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

// A mapping whose file no longer agrees with the size it was made with (cut
// short, grown) or has lost its mark is no mapping: opening it and mapping a
// view of a handle held from before fail with 6, instead of a view of bytes
// that are not there (touching them would kill the process).
TEST(IpcMapping, FileThatDisagreesWithItsSizeIsRefused) {
  HelperProcess holder(IPC_HELPER, {"hold-mapping", "Block", "5389", "kept"});
  ASSERT_TRUE(holder.Ok());
  HANDLE h = Mapping("Block", 5389);
  ASSERT_NE(h, nullptr);
  const std::string file = ipc::ObjectPath("map", "Block");
  const int fd = open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  const off_t dataStart = st.st_size - 5389;  // the mapping's bytes follow the file's header
  char header[16];
  ASSERT_EQ(pread(fd, header, sizeof header, 0), 16);
  struct Case {
    const char* what;
    off_t size;
    bool markLost;
  };
  for (const Case c : {Case{"cut short", dataStart + 100, false}, Case{"grown", dataStart + 10000, false},
                       Case{"without its mark", dataStart + 5389, true}}) {
    ASSERT_EQ(ftruncate(fd, c.size), 0);
    if (c.markLost) {
      const uint32_t noMark = 0;
      ASSERT_EQ(pwrite(fd, &noMark, 4, 0), 4);
    }
    SetLastError(0);
    EXPECT_EQ(Mapping("Block", 5389), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.what;
    SetLastError(0);
    EXPECT_EQ(MapViewOfFile(h, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.what;
    ASSERT_EQ(ftruncate(fd, dataStart + 5389), 0);
    ASSERT_EQ(pwrite(fd, header, sizeof header, 0), 16);
  }
  // Put right again, it is the holder's mapping as before.
  auto* view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string(view, 4), "kept");
  UnmapViewOfFile(view);
  close(fd);
  CloseHandle(h);
  EXPECT_EQ(holder.Stop(), 0);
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

// A state page spoiled by another process (a count above the maximum or
// below 0, a maximum below 1, no mark, cut short) fails every call with 6:
// the open, and the wait and the release on a handle held from before, which
// change nothing (no count wraps past the maximum).
TEST(IpcSemaphore, SpoiledStateIsRefusedNotWrapped) {
  HelperProcess holder(IPC_HELPER, {"hold-semaphore", "Lock", "1", "1"});
  ASSERT_TRUE(holder.Ok());
  HANDLE h = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, "Lock");
  ASSERT_NE(h, nullptr);
  const std::string file = ipc::ObjectPath("sem", "Lock");
  const int fd = open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  char state[12];  // mark, count, maximum
  ASSERT_EQ(pread(fd, state, sizeof state, 0), 12);
  struct Case {
    const char* what;
    off_t offset;    // of the field spoiled
    uint32_t value;  // written there
    off_t size;      // the file cut to this size (0: kept)
  };
  for (const Case c : {Case{"count above the maximum", 4, 2, 0}, Case{"count below 0", 4, 0xFFFFFFFFu, 0},
                       Case{"maximum below 1", 8, 0, 0}, Case{"no mark", 0, 0, 0}, Case{"cut short", 0, 0, 8}}) {
    if (c.size) {
      ASSERT_EQ(ftruncate(fd, c.size), 0);
    } else {
      ASSERT_EQ(pwrite(fd, &c.value, 4, c.offset), 4);
    }
    char spoiled[12] = {};
    ASSERT_GE(pread(fd, spoiled, sizeof spoiled, 0), 8);
    SetLastError(0);
    EXPECT_EQ(OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, "Lock"), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.what;
    SetLastError(0);
    EXPECT_EQ(CreateSemaphoreA(nullptr, 1, 1, "Lock"), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.what;
    SetLastError(0);
    EXPECT_FALSE(ReleaseSemaphore(h, 1, nullptr)) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.what;
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.what;
    char after[12] = {};
    ASSERT_GE(pread(fd, after, sizeof after, 0), 8);
    EXPECT_EQ(std::memcmp(after, spoiled, sizeof after), 0) << c.what;
    ASSERT_EQ(ftruncate(fd, st.st_size), 0);
    ASSERT_EQ(pwrite(fd, state, sizeof state, 0), 12);
  }
  // Put right again, it is the holder's semaphore, count 1, as before.
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseSemaphore(h, 1, nullptr));
  close(fd);
  CloseHandle(h);
  EXPECT_EQ(holder.Stop(), 0);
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
