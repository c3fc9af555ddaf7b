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
//       prints "created" or "opened", or the error of the create
//   ipc_helper hold-semaphore READY NAME INITIAL MAX
//   ipc_helper wait-semaphore NAME                 (prints "taken")
//   ipc_helper register NAME                       (prints the number)
//   ipc_helper window READY CLASS MESSAGE-NAME
//       its procedure answers MESSAGE-NAME with wParam 8004 by writing
//       "OK " + the Short string at lParam back into it.
//   ipc_helper probe ITEM...
//       tries each item in turn and prints "ITEM ok[ TEXT]" or "ITEM <last
//       error>" per line, every handle closed again at once:
//         mapping:NAME       create or open (64 bytes); TEXT: its first bytes
//         semaphore:NAME     OpenSemaphoreA
//         newsemaphore:NAME  CreateSemaphoreA(1, 1)
//         pipe:NAME          open, send "q"; TEXT: the reply
//         server:NAME        CreateNamedPipeA
//         message:NAME       RegisterWindowMessageA
//         window:CLASS       a top-level window of that class
//         broadcast:NUMBER[:MAPPING]  SendMessageA(HWND_BROADCAST, NUMBER,
//                            8004, the first byte of MAPPING holding "q");
//                            TEXT: that Short string afterwards
//   ipc_helper plant READY ENTRY TARGET
//       the link ENTRY -> TARGET in the namespace folder; TARGET, a file, is
//       held open with a shared flock (so the link's name looks like a live
//       object), or, missing, is made a listening socket. Both stay until
//       SIGTERM.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "vcl/System.h"
#include "win32/ipcnamespace.h"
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
  if (!h) {
    std::printf("CreateFileMappingA error %u\n", GetLastError());
    return 1;
  }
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

std::string Result(bool ok, const std::string& text = "") {
  if (!ok) return std::to_string(GetLastError());
  return text.empty() ? "ok" : "ok " + text;
}

LRESULT QuietProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

std::string ProbeOne(const std::string& kind, const std::string& name) {
  SetLastError(0);
  if (kind == "mapping" || kind == "broadcast") {
    std::string mappingName = name;
    UINT number = 0;
    if (kind == "broadcast") {
      const size_t colon = name.find(':');
      number = static_cast<UINT>(std::strtoul(name.c_str(), nullptr, 10));
      mappingName = colon == std::string::npos ? "" : name.substr(colon + 1);
    }
    HANDLE h = nullptr;
    char* view = nullptr;
    if (!mappingName.empty()) {
      h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, mappingName.c_str());
      if (!h) return Result(false);
      view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
      if (!view) {
        const std::string r = Result(false);
        CloseHandle(h);
        return r;
      }
    }
    std::string r;
    if (kind == "mapping") {
      r = Result(true, std::string(view, strnlen(view, 64)));
    } else {
      auto* slot = reinterpret_cast<ShortString*>(view);
      if (slot) slot->Assign("q");
      SetLastError(0);
      SendMessageA(HWND_BROADCAST, number, 8004, reinterpret_cast<LPARAM>(slot));
      r = Result(GetLastError() == 0, slot ? slot->Str() : "");
    }
    if (view) UnmapViewOfFile(view);
    if (h) CloseHandle(h);
    return r;
  }
  if (kind == "semaphore" || kind == "newsemaphore") {
    HANDLE h = kind == "semaphore" ? OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str())
                                   : CreateSemaphoreA(nullptr, 1, 1, name.c_str());
    const std::string r = Result(h != nullptr);
    if (h) CloseHandle(h);
    return r;
  }
  const std::string pipeName = "\\\\.\\pipe\\" + name;
  if (kind == "pipe") {
    HANDLE h = OpenNamedPipeClient(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE);
    if (h == INVALID_HANDLE_VALUE) return Result(false);
    char reply[255];
    DWORD n = 0;
    const bool ok = WriteFile(h, "q", 1, &n, nullptr) && ReadFile(h, reply, sizeof reply, &n, nullptr);
    const std::string r = Result(ok, std::string(reply, ok ? n : 0));
    CloseHandle(h);
    return r;
  }
  if (kind == "server") {
    HANDLE h = CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 0, 0, 0, nullptr);
    const std::string r = Result(h != INVALID_HANDLE_VALUE);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return r;
  }
  if (kind == "message") return Result(RegisterWindowMessageA(name.c_str()) != 0);
  if (kind == "window") {
    WNDCLASSA wc{};
    wc.lpfnWndProc = QuietProc;
    wc.lpszClassName = name.c_str();
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, name.c_str(), name.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    const std::string r = Result(w != nullptr);
    if (w) DestroyWindow(w);
    return r;
  }
  return "bad item";
}

int Probe(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    const std::string item = argv[i];
    const size_t colon = item.find(':');
    const std::string result =
        colon == std::string::npos ? "bad item" : ProbeOne(item.substr(0, colon), item.substr(colon + 1));
    std::printf("%s %s\n", item.c_str(), result.c_str());
  }
  return 0;
}

int Plant(char** argv) {
  const std::string link = ipc::NamespacePath() + argv[3];
  const std::string target = argv[4];
  int held = open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (held >= 0) {
    if (flock(held, LOCK_SH) != 0) return 1;
  } else {
    held = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (held < 0 || target.size() >= sizeof addr.sun_path) return 1;
    std::memcpy(addr.sun_path, target.c_str(), target.size() + 1);
    if (bind(held, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(held, 8) != 0) return 1;
    chmod(target.c_str(), 0666);
  }
  if (symlink(target.c_str(), link.c_str()) != 0) {
    std::perror("symlink");
    return 1;
  }
  Ready(argv[2]);
  WaitTerm();
  unlink(link.c_str());
  close(held);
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
  if (cmd == "probe") return Probe(argc, argv);
  if (cmd == "plant" && argc == 5) return Plant(argv);
  std::fprintf(stderr, "ipc_helper: bad command line\n");
  return 2;
}
