// A second process for the svdstation tests, in the test's IPC namespace:
// the clients that used to wear the station down.
//   station_probe idle-pipes READY N
//       opens N connections to the station's pipe and sends nothing on them.
//       On SIGTERM (on Windows, when the file READY.stop appears) it prints
//       "closed K of N": how many the station has closed from its side (each
//       is watched for up to 20 s, never read from).
//   station_probe hold-semaphore READY
//       opens the shared block as a web request does, takes its semaphore
//       and keeps it (at most 120 s), for the test to kill it meanwhile.
// Both write READY once in place.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../support/DroppedPipe.h"
#include "webcontrol/station/DataStation.h"
#include "webcontrol/station/SvdSharedMemu.h"
#include "win32/windows.h"

namespace {

using svdtest::DroppedPipeError;

void Ready(const std::string& path) {
  std::ofstream(path + ".tmp") << "ready\n";
  std::rename((path + ".tmp").c_str(), path.c_str());
}

int IdlePipes(const std::string& ready, int n) {
#ifndef _WIN32
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
#endif
  const std::string name = std::string(PipePathPrefix) + HostPipeName;
  std::vector<HANDLE> pipes;
  for (int i = 0; i < n; ++i) {
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "station_probe: connection %d refused, error %lu\n", i,
                   static_cast<unsigned long>(GetLastError()));
      return 1;
    }
    pipes.push_back(h);
  }
  Ready(ready);
#ifdef _WIN32
  // No signal reaches a Windows program: the test writes this file instead.
  for (int i = 0; i < 12000 && !std::filesystem::exists(ready + ".stop"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
#else
  int sig = 0;
  sigwait(&set, &sig);
#endif
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int closed = 0;
  for (HANDLE h : pipes) {
    for (;;) {
      DWORD available = 0;
      if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) {
        if (GetLastError() == DroppedPipeError) ++closed;
        break;
      }
      if (std::chrono::steady_clock::now() >= end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    CloseHandle(h);
  }
  std::printf("closed %d of %d\n", closed, n);
  return 0;
}

int HoldSemaphore(const std::string& ready) {
  if (!GetSharedBlock()) return 1;
  HANDLE sem = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, SharedBlockSemaphoreName);
  if (!sem || WaitForSingleObject(sem, 10000) != WAIT_OBJECT_0) return 1;
  Ready(ready);
  std::this_thread::sleep_for(std::chrono::seconds(120));
  return 2;  // not killed in time
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);  // lines end with LF as on POSIX
#endif
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "idle-pipes" && argc == 4) return IdlePipes(argv[2], std::atoi(argv[3]));
  if (cmd == "hold-semaphore" && argc == 3) return HoldSemaphore(argv[2]);
  std::fprintf(stderr, "station_probe: bad command line\n");
  return 2;
}
