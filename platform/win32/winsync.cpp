// Named counting semaphores (see winsync.h).
//
// A named semaphore is the file "sem.<name>" in the IPC namespace folder,
// one page holding a SemaphoreState, mapped MAP_SHARED by every handle. Its
// lifetime is that of a named mapping (ipc::ObjectFile: a shared flock per
// handle, the file made anew when no holder is left, removed by the last
// close). The count changes only by compare-and-swap, so the test against the
// maximum and the release are one step; waiters sleep on the count with a
// shared futex and a CLOCK_MONOTONIC deadline. No lock is ever held across a
// wait, so a holder or a waiter killed at any moment leaves the state whole.
// The state is checked before every use (its size and mark at the open; the
// count against 0 and the maximum at every wait and release): a state that
// another process spoiled fails the call with ERROR_INVALID_HANDLE, the code
// Windows gives for a name or handle that holds no valid semaphore, rather
// than letting the count wrap.
#include "winsync.h"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <memory>

#include "ipcnamespace.h"

namespace {

inline constexpr uint32_t SemaphoreMagic = 0x53454D31;  // "SEM1"
inline constexpr size_t StateSize = 4096;

struct SemaphoreState {
  uint32_t Magic;
  uint32_t Count;  // reached through std::atomic_ref only
  int32_t Maximum;
};

// A count that a semaphore with this state may hold.
bool CountValid(uint32_t count, int32_t maximum) {
  return maximum >= 1 && count <= static_cast<uint32_t>(maximum);
}

// A state with its mark, and the count `count` within its limits.
bool StateValid(const SemaphoreState& state, uint32_t count) {
  return state.Magic == SemaphoreMagic && CountValid(count, state.Maximum);
}

// The file of an opened named semaphore: one state page, valid.
bool StateFileValid(int fd) {
  struct stat st;
  SemaphoreState state{};
  return fstat(fd, &st) == 0 && st.st_size == static_cast<off_t>(StateSize) &&
         pread(fd, &state, sizeof state, 0) == static_cast<ssize_t>(sizeof state) &&
         StateValid(state, state.Count);
}

class SemaphoreObject : public Win32HandleObject {
 public:
  SemaphoreObject(std::shared_ptr<ipc::ObjectFile> file, SemaphoreState* state)
      : File(std::move(file)), State(state) {}
  ~SemaphoreObject() override { munmap(State, StateSize); }  // before File lets go
  std::shared_ptr<ipc::ObjectFile> File;  // null for an unnamed semaphore
  SemaphoreState* State;
};

SemaphoreState* MapState(int fd) {
  void* p = fd >= 0 ? mmap(nullptr, StateSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                    : mmap(nullptr, StateSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<SemaphoreState*>(p);
}

void InitState(SemaphoreState* state, LONG initialCount, LONG maximumCount) {
  state->Count = static_cast<uint32_t>(initialCount);
  state->Maximum = maximumCount;
  std::atomic_ref<uint32_t>(state->Magic).store(SemaphoreMagic, std::memory_order_release);
}

HANDLE Wrap(std::shared_ptr<ipc::ObjectFile> file) {
  SemaphoreState* state = MapState(file->Fd());
  if (!state) {
    SetLastError(ErrnoToWin32Error(errno));
    return nullptr;
  }
  return (new SemaphoreObject(std::move(file), state))->Handle();
}

long Futex(uint32_t* word, int op, uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, word, op, value, timeout, nullptr, FUTEX_BITSET_MATCH_ANY);
}

}  // namespace

HANDLE CreateSemaphoreA(SECURITY_ATTRIBUTES*, LONG initialCount, LONG maximumCount, LPCSTR name) {
  if (maximumCount < 1 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!name || !*name) {
    SemaphoreState* state = MapState(-1);
    if (!state) {
      SetLastError(ErrnoToWin32Error(errno));
      return nullptr;
    }
    InitState(state, initialCount, maximumCount);
    SetLastError(ERROR_SUCCESS);
    return (new SemaphoreObject(nullptr, state))->Handle();
  }
  bool created = false;
  auto file = ipc::ObjectFile::CreateOrOpen(
      "sem", name,
      [&](int fd) {
        if (ftruncate(fd, StateSize) != 0) return false;
        SemaphoreState* state = MapState(fd);
        if (!state) return false;
        InitState(state, initialCount, maximumCount);
        munmap(state, StateSize);
        return true;
      },
      StateFileValid, created);
  if (!file) {
    SetLastError(ErrnoToWin32Error(errno));
    return nullptr;
  }
  HANDLE handle = Wrap(std::move(file));
  if (handle) SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return handle;
}

HANDLE OpenSemaphoreA(DWORD, BOOL, LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto file = ipc::ObjectFile::Open("sem", name, StateFileValid);
  if (!file) {
    SetLastError(ErrnoToWin32Error(errno));
    return nullptr;
  }
  HANDLE handle = Wrap(std::move(file));
  if (handle) SetLastError(ERROR_SUCCESS);
  return handle;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto* sem = HandleAs<SemaphoreObject>(handle);
  if (!sem) return WAIT_FAILED;
  uint32_t* word = &sem->State->Count;
  std::atomic_ref<uint32_t> count(*word);
  timespec deadline{};
  if (milliseconds != INFINITE) {
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
  }
  // One try: a count taken, none to take, or a state no longer valid.
  enum class Try { Taken, Empty, Spoiled };
  auto take = [&] {
    uint32_t c = count.load(std::memory_order_acquire);
    for (;;) {
      if (!StateValid(*sem->State, c)) return Try::Spoiled;
      if (c == 0) return Try::Empty;
      if (count.compare_exchange_weak(c, c - 1, std::memory_order_acq_rel)) return Try::Taken;
    }
  };
  auto result = [](Try t) {
    if (t == Try::Taken) return WAIT_OBJECT_0;
    if (t == Try::Empty) return WAIT_TIMEOUT;
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  };
  for (;;) {
    const Try t = take();
    if (t != Try::Empty || milliseconds == 0) return result(t);
    // Sleeps only while the count is still 0; a release in between wakes it
    // at once (EAGAIN). The deadline is absolute, so retries do not stretch it.
    long rc = Futex(word, FUTEX_WAIT_BITSET, 0, milliseconds == INFINITE ? nullptr : &deadline);
    if (rc != 0 && errno == ETIMEDOUT) return result(take());
    if (rc != 0 && errno != EAGAIN && errno != EINTR) {
      SetLastError(ErrnoToWin32Error(errno));
      return WAIT_FAILED;
    }
  }
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
  auto* sem = HandleAs<SemaphoreObject>(semaphore);
  if (!sem) return FALSE;
  if (releaseCount < 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::atomic_ref<uint32_t> count(sem->State->Count);
  uint32_t c = count.load(std::memory_order_acquire);
  do {
    if (!StateValid(*sem->State, c)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (static_cast<uint32_t>(releaseCount) > static_cast<uint32_t>(sem->State->Maximum) - c) {
      SetLastError(ERROR_TOO_MANY_POSTS);
      return FALSE;
    }
  } while (!count.compare_exchange_weak(c, c + static_cast<uint32_t>(releaseCount),
                                        std::memory_order_acq_rel));
  if (previousCount) *previousCount = static_cast<LONG>(c);
  Futex(&sem->State->Count, FUTEX_WAKE, INT_MAX, nullptr);
  return TRUE;
}
