// A second process for the IPC tests: serves a pipe, holds a mapping or a
// semaphore, registers a window message, or runs a top-level window, in the
// test's IPC namespace (inherited through SVD_IPC_NAMESPACE).
//
// Every long-running command writes the file named by its first argument
// once it is in place, and stops cleanly on SIGTERM (closing its handles),
// so tests can also check that nothing is left in the namespace afterwards.
//   ipc_helper pipe-server READY NAME INSTANCES MODE [N]
//       MODE reply N: each request gets N bytes "0123456789..." back;
//       MODE close: each request is read and the connection closed unanswered;
//       MODE idle: the instances never accept a client.
//   ipc_helper hold-mapping READY NAME SIZE TEXT   (TEXT "-": write nothing)
//   ipc_helper hold-semaphore READY NAME INITIAL MAX
//   ipc_helper wait-semaphore NAME                 (prints "taken")
//   ipc_helper register NAME                       (prints the number)
//   ipc_helper window READY CLASS MESSAGE-NAME
//       its procedure answers MESSAGE-NAME with wParam 8004 by writing
//       "OK " + the Short string at lParam back into it.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "vcl/System.h"
#include "win32/windows.h"

namespace {

void Ready(const std::string& path) {
  std::ofstream(path + ".tmp") << "ready\n";
  std::rename((path + ".tmp").c_str(), path.c_str());
}

sigset_t TermSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

void BlockTerm() {
  sigset_t set = TermSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WaitTerm() {
  sigset_t set = TermSet();
  int sig = 0;
  sigwait(&set, &sig);
}

int PipeServer(char** argv) {
  const std::string name = std::string("\\\\.\\pipe\\") + argv[3];
  const DWORD instances = static_cast<DWORD>(std::atoi(argv[4]));
  const std::string mode = argv[5];
  const int replyLen = argv[6] ? std::atoi(argv[6]) : 0;
  std::vector<HANDLE> handles;
  for (DWORD i = 0; i < instances; ++i) {
    HANDLE h = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, instances,
                                4096, 4096, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      std::printf("CreateNamedPipeA error %u\n", GetLastError());
      return 1;
    }
    handles.push_back(h);
  }
  std::vector<std::thread> threads;
  if (mode != "idle")
    for (HANDLE h : handles)
      threads.emplace_back([h, mode, replyLen] {
        while (ConnectNamedPipe(h, nullptr)) {
          char request[512];
          DWORD n = 0;
          if (ReadFile(h, request, sizeof request, &n, nullptr) && mode == "reply") {
            std::string reply;
            for (int i = 0; i < replyLen; ++i) reply += static_cast<char>('0' + i % 10);
            DWORD written = 0;
            WriteFile(h, reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr);
            // Keep the connection until the client has read and closed.
            while (ReadFile(h, request, sizeof request, &n, nullptr)) {
            }
          }
          DisconnectNamedPipe(h);
        }
      });
  Ready(argv[2]);
  WaitTerm();
  for (HANDLE h : handles) CancelNamedPipeWait(h);
  for (auto& t : threads) t.join();
  for (HANDLE h : handles) CloseHandle(h);
  return 0;
}

int HoldMapping(char** argv) {
  const DWORD size = static_cast<DWORD>(std::atoi(argv[4]));
  HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, argv[3]);
  if (!h) return 1;
  std::printf("%s\n", GetLastError() == ERROR_ALREADY_EXISTS ? "opened" : "created");
  std::fflush(stdout);
  char* view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  if (!view) return 1;
  if (std::strcmp(argv[5], "-") != 0) std::memcpy(view, argv[5], std::strlen(argv[5]));
  Ready(argv[2]);
  WaitTerm();
  UnmapViewOfFile(view);
  CloseHandle(h);
  return 0;
}

int HoldSemaphore(char** argv) {
  HANDLE h = CreateSemaphoreA(nullptr, std::atoi(argv[4]), std::atoi(argv[5]), argv[3]);
  if (!h) return 1;
  std::printf("%s\n", GetLastError() == ERROR_ALREADY_EXISTS ? "opened" : "created");
  std::fflush(stdout);
  Ready(argv[2]);
  WaitTerm();
  CloseHandle(h);
  return 0;
}

int WaitSemaphore(char** argv) {
  HANDLE h = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, argv[2]);
  if (!h) return 1;
  if (WaitForSingleObject(h, INFINITE) != WAIT_OBJECT_0) return 1;
  std::printf("taken\n");
  CloseHandle(h);
  return 0;
}

UINT answeredMessage = 0;

LRESULT AnswerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == answeredMessage && wParam == 8004 && lParam) {
    auto* slot = reinterpret_cast<ShortString*>(lParam);
    slot->Assign("OK " + slot->Str());
    return 1;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

int RunWindow(char** argv) {
  answeredMessage = RegisterWindowMessageA(argv[4]);
  WNDCLASSA wc{};
  wc.lpfnWndProc = AnswerProc;
  wc.lpszClassName = argv[3];
  if (!RegisterClassA(&wc)) return 1;
  HWND window = CreateWindowExA(0, argv[3], argv[3], 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (!window) return 1;
  std::thread stopper([window] {
    WaitTerm();
    PostMessageA(window, WM_QUIT, 0, 0);
  });
  Ready(argv[2]);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  DestroyWindow(window);
  stopper.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  BlockTerm();  // every thread inherits it; sigwait takes the signal
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "pipe-server" && argc >= 6) return PipeServer(argv);
  if (cmd == "hold-mapping" && argc == 6) return HoldMapping(argv);
  if (cmd == "hold-semaphore" && argc == 6) return HoldSemaphore(argv);
  if (cmd == "wait-semaphore" && argc == 3) return WaitSemaphore(argv);
  if (cmd == "register" && argc == 3) {
    std::printf("%u\n", RegisterWindowMessageA(argv[2]));
    return 0;
  }
  if (cmd == "window" && argc == 5) return RunWindow(argv);
  std::fprintf(stderr, "ipc_helper: bad command line\n");
  return 2;
}
