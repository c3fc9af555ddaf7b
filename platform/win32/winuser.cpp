// Registered window messages, windows and sent messages (see winuser.h).
//
// Access as for every named object (ipcnamespace.h): a process may register
// names, make windows and broadcast only in a namespace it may use, and a
// broadcast reaches only the windows whose sockets pass the entry checks.
// Message names: the file "atoms" in the IPC namespace folder, one line
// "<number> <encoded lower-case name>" per name, read and appended under the
// namespace lock. A name's number is a hash of the name in 0xC000..0xFFFF
// (the next free one on a clash), so it stays the same when the registry
// goes away with the namespace folder's last object and is made again.
// Windows: each top-level window listens on its own SOCK_SEQPACKET socket
// "wnd.<pid>.<n>", bound, set listening and marked as live under the
// namespace lock; a socket that refuses a connection and, looked at again
// under the lock, has no listener's mark belongs to a dead process and is
// removed. A sent message is one request
// record (message, wParam, lParam, and for an lParam inside a view of a
// named mapping the mapping's name and offset) answered by one result record
// after the window procedure returned. The window's thread serves requests
// inside GetMessageA; a sender on that same thread calls the procedure itself.
#include "winuser.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ipcnamespace.h"
#include "winmapping.h"

namespace {

inline constexpr uint32_t RequestMagic = 0x57534D31;  // "WSM1"
inline constexpr uint32_t MaxNameLen = 4096;

struct WireRequest {
  uint32_t Magic;
  uint32_t Message;
  uint64_t WParam;
  int64_t LParam;
  uint32_t Mapped;   // 1: the lParam is Offset into the mapping named after the record
  uint32_t NameLen;
  uint64_t Offset;
};

struct Window {
  WNDPROC Proc;
  std::thread::id Owner;
  int ListenFd;
  int MarkFd;  // holds the socket's mark of a live listener
  std::string Namespace;
  std::string Entry;
  std::string Path;
};

struct ThreadQueue {
  std::deque<MSG> Posted;
  int EventFd = -1;
};

std::mutex& Lock() {
  static std::mutex m;
  return m;
}
// Guarded by Lock(); allocated once and never freed (outlive static destructors).
std::map<std::string, WNDPROC>& Classes() {
  static auto* c = KeptForProcessLife(new std::map<std::string, WNDPROC>);
  return *c;
}
std::set<Window*>& Windows() {
  static auto* w = KeptForProcessLife(new std::set<Window*>);
  return *w;
}
std::map<std::thread::id, ThreadQueue*>& Queues() {
  static auto* q = KeptForProcessLife(new std::map<std::thread::id, ThreadQueue*>);
  return *q;
}

std::string Lower(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// The queue of a thread, made on first use. Call with Lock() held.
ThreadQueue* QueueOf(std::thread::id thread) {
  ThreadQueue*& q = Queues()[thread];
  if (!q) {
    q = new ThreadQueue;
    q->EventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  return q;
}

// Call with Lock() held.
Window* FindWindow(HWND window) {
  auto* w = reinterpret_cast<Window*>(window);
  return Windows().count(w) ? w : nullptr;
}

void Post(ThreadQueue* q, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG msg{};
  msg.hwnd = window;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  q->Posted.push_back(msg);
  uint64_t one = 1;
  if (write(q->EventFd, &one, sizeof one) < 0) {
  }
}

bool SendAll(int fd, const void* data, size_t size) {
  ssize_t n;
  while ((n = send(fd, data, size, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(size);
}

ssize_t Receive(int fd, void* data, size_t size) {
  ssize_t n;
  while ((n = recv(fd, data, size, 0)) < 0 && errno == EINTR) {
  }
  return n;
}

// Serves one sent message that arrived on a window's socket.
void ServeRequest(Window* w, int fd) {
  std::vector<char> buffer(sizeof(WireRequest) + MaxNameLen);
  const ssize_t n = Receive(fd, buffer.data(), buffer.size());
  WireRequest req;
  if (n < static_cast<ssize_t>(sizeof req)) return;  // the sender went away
  std::memcpy(&req, buffer.data(), sizeof req);
  if (req.Magic != RequestMagic || req.NameLen > MaxNameLen ||
      static_cast<size_t>(n) != sizeof req + req.NameLen)
    return;
  LPARAM lParam = static_cast<LPARAM>(req.LParam);
  void* resolved = nullptr;
  bool temporary = false;
  if (req.Mapped) {
    const std::string name(buffer.data() + sizeof req, req.NameLen);
    resolved = ipc::ResolveMappedAddress(name, static_cast<size_t>(req.Offset), temporary);
    lParam = reinterpret_cast<LPARAM>(resolved);
  }
  const LRESULT result = w->Proc(reinterpret_cast<HWND>(w), req.Message, static_cast<WPARAM>(req.WParam), lParam);
  if (temporary) ipc::ReleaseResolvedAddress(resolved);
  const int64_t reply = result;
  SendAll(fd, &reply, sizeof reply);
}

// Delivers a request to the window listening at the namespace's entry;
// false when no live window of ours is there (a socket of a dead process is
// removed; a link or a foreign entry is neither followed nor removed).
bool SendToSocket(const std::string& ns, const std::string& entry, const std::vector<char>& request,
                  LRESULT& result) {
  std::string path;
  struct stat before;
  {
    const ipc::NamespaceFolder folder(false, ns);
    if (!folder.Ok() || fstatat(folder.Fd(), entry.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 ||
        !folder.Accepts(before, S_IFSOCK))
      return false;
    path = folder.Path() + entry;
  }
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    close(fd);
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int rc;
  while ((rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    if (errno == ECONNREFUSED) {
      // Refused: no listener, or one being made right now (sockets are
      // bound and set listening under the namespace lock), so look again
      // under the lock before removing it.
      ipc::NamespaceLock lock(false, ns);
      struct stat now;
      if (lock.Ok() && fstatat(lock.Fd(), entry.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
          now.st_ino == before.st_ino && now.st_dev == before.st_dev && lock.Accepts(now, S_IFSOCK) &&
          !lock.IsListening(now))
        unlinkat(lock.Fd(), entry.c_str(), 0);
      lock.RemoveIfEmpty();
    }
    close(fd);
    return false;
  }
  int64_t reply = 0;
  const bool ok = SendAll(fd, request.data(), request.size()) &&
                  Receive(fd, &reply, sizeof reply) == static_cast<ssize_t>(sizeof reply);
  close(fd);
  result = static_cast<LRESULT>(reply);
  return ok;
}

std::vector<char> MakeRequest(UINT message, WPARAM wParam, LPARAM lParam) {
  WireRequest req{};
  req.Magic = RequestMagic;
  req.Message = message;
  req.WParam = wParam;
  req.LParam = lParam;
  std::string name;
  size_t offset = 0;
  if (lParam != 0 && ipc::FindMappedAddress(reinterpret_cast<const void*>(lParam), name, offset) &&
      name.size() <= MaxNameLen) {
    req.Mapped = 1;
    req.NameLen = static_cast<uint32_t>(name.size());
    req.Offset = offset;
  }
  std::vector<char> out(sizeof req + req.NameLen);
  std::memcpy(out.data(), &req, sizeof req);
  std::memcpy(out.data() + sizeof req, name.data(), req.NameLen);
  return out;
}

// Delivers to one window: directly when the caller's thread owns it,
// through its socket otherwise.
bool Deliver(const std::string& ns, const std::string& entry, UINT message, WPARAM wParam, LPARAM lParam,
             const std::vector<char>& request, LRESULT& result) {
  WNDPROC direct = nullptr;
  HWND hwnd = nullptr;
  {
    std::lock_guard<std::mutex> g(Lock());
    for (Window* w : Windows())
      if (w->Namespace == ns && w->Entry == entry && w->Owner == std::this_thread::get_id()) {
        direct = w->Proc;
        hwnd = reinterpret_cast<HWND>(w);
      }
  }
  if (direct) {
    result = direct(hwnd, message, wParam, lParam);
    return true;
  }
  return SendToSocket(ns, entry, request, result);
}

}  // namespace

UINT RegisterWindowMessageA(LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string key = ipc::EncodeName(Lower(name));
  ipc::NamespaceLock lock;
  if (!lock.Ok()) {
    SetLastError(ErrnoToWin32Error(errno));
    return 0;
  }
  // The registry is there but for the namespace's first name.
  int fd = lock.OpenEntry("atoms", O_RDWR | O_APPEND);
  if (fd < 0 && errno == ENOENT) fd = lock.OpenEntry("atoms", O_RDWR | O_APPEND | O_CREAT);
  if (fd < 0) {
    SetLastError(ErrnoToWin32Error(errno));
    return 0;
  }
  std::string text;
  char chunk[4096];
  ssize_t n;
  // Names are added only under the namespace lock, which we hold: a short
  // read is the end of the registry.
  while ((n = pread(fd, chunk, sizeof chunk, static_cast<off_t>(text.size()))) > 0) {
    text.append(chunk, n);
    if (n < static_cast<ssize_t>(sizeof chunk)) break;
  }
  std::set<UINT> used;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) break;  // a line cut short by a dead writer
    const std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    const UINT number = static_cast<UINT>(std::strtoul(line.c_str(), nullptr, 10));
    if (line.compare(blank + 1, std::string::npos, key) == 0) {
      close(fd);
      return number;
    }
    used.insert(number);
  }
  // A new name's number comes from the name itself (the next free one after
  // it on a clash), so a namespace whose registry was dropped with its last
  // object gives the same names the same numbers again.
  uint32_t hash = 2166136261u;
  for (unsigned char c : key) hash = (hash ^ c) * 16777619u;
  UINT next = 0xC000 + hash % 0x4000;
  for (int tries = 0; used.count(next) && tries < 0x4000; ++tries) next = next == 0xFFFF ? 0xC000 : next + 1;
  if (used.count(next)) next = 0x10000;
  if (next > 0xFFFF) {
    close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // A line cut short by a writer that died is ended first, so ours stays whole.
  const std::string line = (pos < text.size() ? "\n" : "") + std::to_string(next) + " " + key + "\n";
  const bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  const int err = errno;
  close(fd);
  if (!ok) {
    SetLastError(ErrnoToWin32Error(err));
    return 0;
  }
  return next;
}

ATOM RegisterClassA(const WNDCLASSA* wndClass) {
  if (!wndClass || !wndClass->lpfnWndProc || !wndClass->lpszClassName || !*wndClass->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> g(Lock());
  const std::string key = Lower(wndClass->lpszClassName);
  if (Classes().count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  Classes()[key] = wndClass->lpfnWndProc;
  return static_cast<ATOM>(0xC000 + Classes().size());
}

HWND CreateWindowExA(DWORD, LPCSTR className, LPCSTR, DWORD, int, int, int, int, HWND parent,
                     HANDLE, HINSTANCE, LPVOID) {
  static std::atomic<unsigned> counter{0};
  if (parent) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> g(Lock());
    auto it = Classes().find(Lower(className));
    if (it != Classes().end()) proc = it->second;
  }
  if (!proc) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  const std::string ns = ipc::NamespaceName();
  ipc::NamespaceLock lock(true, ns);  // the folder stays, and senders wait, while the socket is made
  if (!lock.Ok()) {
    SetLastError(ErrnoToWin32Error(errno));
    return nullptr;
  }
  const std::string entry = "wnd." + std::to_string(getpid()) + "." + std::to_string(counter++);
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    SetLastError(ErrnoToWin32Error(errno));
    return nullptr;
  }
  // A socket of ours left by a dead process of the same id is replaced; a
  // link or a foreign entry of that name is refused and left as it is.
  struct stat st;
  const int mark = lock.Listen(fd, entry, SOMAXCONN, st);
  if (mark < 0) {
    SetLastError(ErrnoToWin32Error(errno));
    close(fd);
    return nullptr;
  }
  const std::string path = lock.Path() + entry;
  auto* w = new Window{proc, std::this_thread::get_id(), fd, mark, ns, entry, path};
  std::lock_guard<std::mutex> g(Lock());
  QueueOf(w->Owner);
  Windows().insert(w);
  return reinterpret_cast<HWND>(w);
}

BOOL DestroyWindow(HWND window) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = FindWindow(window);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (w->Owner != std::this_thread::get_id()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    proc = w->Proc;
  }
  proc(window, WM_DESTROY, 0, 0);
  Window* w = nullptr;
  {
    std::lock_guard<std::mutex> g(Lock());
    w = FindWindow(window);
    if (!w) return TRUE;  // destroyed by its own WM_DESTROY handling
    Windows().erase(w);
  }
  ipc::NamespaceLock lock(false, w->Namespace);
  if (lock.Ok()) unlinkat(lock.Fd(), w->Entry.c_str(), 0);  // first, so no new sender finds it
  close(w->ListenFd);                                        // senders still queued see the close
  close(w->MarkFd);
  lock.RemoveIfEmpty();
  delete w;
  return TRUE;
}

LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM) { return 0; }

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const std::vector<char> request = MakeRequest(message, wParam, lParam);
  if (window == HWND_BROADCAST) {
    // A namespace that we may not use has no windows for us; one that does
    // not exist has none at all.
    const std::string ns = ipc::NamespaceName();
    std::vector<std::string> entries;
    {
      const ipc::NamespaceFolder folder(false, ns);
      if (!folder.Ok()) {
        if (errno != ENOENT) SetLastError(ErrnoToWin32Error(errno));
        return 0;
      }
      for (const auto& e : folder.Entries())
        if (e.compare(0, 4, "wnd.") == 0) entries.push_back(e);
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
      LRESULT ignored = 0;
      Deliver(ns, entry, message, wParam, lParam, request, ignored);
    }
    return 0;
  }
  std::string ns, entry;
  {
    std::lock_guard<std::mutex> g(Lock());
    if (Window* w = FindWindow(window)) {
      ns = w->Namespace;
      entry = w->Entry;
    }
  }
  LRESULT result = 0;
  if (entry.empty() || !Deliver(ns, entry, message, wParam, lParam, request, result)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return result;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> g(Lock());
  if (!window) {
    Post(QueueOf(std::this_thread::get_id()), nullptr, message, wParam, lParam);
    return TRUE;
  }
  Window* w = FindWindow(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Post(QueueOf(w->Owner), window, message, wParam, lParam);
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  std::lock_guard<std::mutex> g(Lock());
  Post(QueueOf(std::this_thread::get_id()), nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0);
}

BOOL GetMessageA(MSG* msg, HWND, UINT, UINT) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  const std::thread::id me = std::this_thread::get_id();
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<Window*> windows;
    {
      std::lock_guard<std::mutex> g(Lock());
      ThreadQueue* q = QueueOf(me);
      if (!q->Posted.empty()) {
        *msg = q->Posted.front();
        q->Posted.pop_front();
        return msg->message == WM_QUIT ? 0 : 1;
      }
      fds.push_back({q->EventFd, POLLIN, 0});
      for (Window* w : Windows())
        if (w->Owner == me) {
          fds.push_back({w->ListenFd, POLLIN, 0});
          windows.push_back(w);
        }
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      SetLastError(ErrnoToWin32Error(errno));
      return -1;
    }
    if (fds[0].revents) {
      uint64_t count;
      if (read(fds[0].fd, &count, sizeof count) < 0) {
      }
    }
    for (size_t i = 0; i < windows.size(); ++i) {
      if (!(fds[i + 1].revents & POLLIN)) continue;
      {
        // Only this thread destroys its windows, but a procedure may have.
        std::lock_guard<std::mutex> g(Lock());
        if (!Windows().count(windows[i])) continue;
      }
      int fd = accept4(windows[i]->ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ServeRequest(windows[i], fd);
      close(fd);
    }
  }
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg) return 0;
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> g(Lock());
    if (Window* w = FindWindow(msg->hwnd)) proc = w->Proc;
  }
  return proc ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}
