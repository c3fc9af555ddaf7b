// A second library-side process for the shared block tests: opens the block
// through SvdSharedMemu as a web request does, in the test's IPC namespace.
//
// Long-running commands write the ready file given as their first argument
// and close the block cleanly on SIGTERM.
//   station_helper take-slot GOFILE        waits for GOFILE, takes one slot,
//                                          prints its index
//   station_helper hold-block READY LIST   holds the block open, ChannelList := LIST
//   station_helper hold-lock READY LIST MS holds the block open, ChannelList := LIST,
//                                          takes the semaphore and keeps it MS ms,
//                                          then gives it back (prints "released"
//                                          or "release refused <code>")
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "webcontrol/station/SharedMem.h"
#include "webcontrol/station/SvdSharedMemu.h"
#include "win32/windows.h"

namespace {

void Ready(const std::string& path) {
  std::ofstream(path + ".tmp") << "ready\n";
  std::rename((path + ".tmp").c_str(), path.c_str());
}

void WaitTerm() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  int sig = 0;
  sigwait(&set, &sig);
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  const std::string cmd = argc > 1 ? argv[1] : "";
  try {
    if (cmd == "take-slot" && argc == 3) {
      while (access(argv[2], F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      MsgSlot* slot = NextMsgSlot();
      if (!slot) return 1;
      std::printf("%d\n", static_cast<int>(slot - GetSharedBlock()->MsgSlots));
      SvdSharedMemFinalization();
      return 0;
    }
    if ((cmd == "hold-block" && argc == 4) || (cmd == "hold-lock" && argc == 5)) {
      SharedBlock* block = GetSharedBlock();
      if (!block) return 1;
      block->ChannelList.Assign(argv[3]);
      if (cmd == "hold-lock") {
        HANDLE sem = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, SharedBlockSemaphoreName);
        if (!sem || WaitForSingleObject(sem, INFINITE) != WAIT_OBJECT_0) return 1;
        Ready(argv[2]);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[4])));
        if (ReleaseSemaphore(sem, 1, nullptr)) std::printf("released\n");
        else std::printf("release refused %u\n", GetLastError());
        std::fflush(stdout);
        CloseHandle(sem);
      } else {
        Ready(argv[2]);
      }
      WaitTerm();
      SvdSharedMemFinalization();
      return 0;
    }
  } catch (const Exception& e) {
    std::printf("%s: %s\n", e.ClassName().c_str(), e.Message.c_str());
    return 3;
  }
  std::fprintf(stderr, "station_helper: bad command line\n");
  return 2;
}
