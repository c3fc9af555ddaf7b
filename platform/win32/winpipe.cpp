// Named pipes over SOCK_SEQPACKET Unix sockets (see winpipe.h).
//
// "\\.\pipe\NAME" is the socket "pipe.<name in lower case>" in the IPC
// namespace folder. A process serving a name has one listening socket,
// shared by all its instances (CreateNamedPipeA handles); each instance
// accepts one client at a time. Every socket has SO_PASSCRED on, so each
// message (an empty one too) comes with a credentials record, and a read of
// 0 bytes without one is the peer's close: that is how a 0-byte reply stays
// apart from a broken pipe. All sends use MSG_NOSIGNAL: a closed peer is
// ERROR_BROKEN_PIPE, never a SIGPIPE.
#include "winpipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ipcnamespace.h"
#include "winfiles.h"

namespace {

inline constexpr DWORD ERROR_PIPE_LISTENING = 536;

// The entry of a pipe name in the namespace folder, or "" (last error set)
// when the name is bad or too long for a socket path.
std::string PipeEntry(LPCSTR name) {
  static const char prefix[] = "\\\\.\\pipe\\";
  const size_t prefixLen = sizeof prefix - 1;
  std::string lower;
  if (name)
    for (const char* p = name; *p; ++p)
      lower += (*p >= 'A' && *p <= 'Z') ? static_cast<char>(*p + 32) : *p;
  if (lower.size() <= prefixLen || lower.compare(0, prefixLen, prefix) != 0) {
    SetLastError(ERROR_INVALID_NAME);
    return "";
  }
  const std::string entry = ipc::ObjectEntry("pipe", lower.substr(prefixLen));
  if (ipc::NamespacePath().size() + entry.size() >= sizeof(sockaddr_un::sun_path)) {
    SetLastError(ERROR_INVALID_NAME);
    return "";
  }
  return entry;
}

sockaddr_un SocketAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

int NewSocket(bool nonBlocking) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  return fd;
}

DWORD SocketError(int err) {
  switch (err) {
    case EPIPE: case ECONNRESET: case ENOTCONN: case ESHUTDOWN: return ERROR_BROKEN_PIPE;
    default: return ErrnoToWin32Error(err);
  }
}

// One end of a connection: the client, or a server instance while connected.
class PipeEnd : public Win32HandleObject {
 public:
  // The connected socket, or -1.
  virtual int ConnectedFd() = 0;
};

class ClientEnd : public PipeEnd {
 public:
  explicit ClientEnd(int fd) : fd_(fd) {}
  ~ClientEnd() override { close(fd_); }
  int ConnectedFd() override { return fd_; }

 private:
  int fd_;
};

// The listening socket of one pipe name in this process, and its mark.
struct Listener {
  int Fd = -1;
  int MarkFd = -1;
  std::string Namespace;
  std::string Entry;
  dev_t Dev = 0;
  ino_t Ino = 0;
  DWORD MaxInstances = 0;
  DWORD Instances = 0;  // guarded by ListenersLock()
  ~Listener() {
    ipc::NamespaceLock lock(false, Namespace);
    struct stat st;
    if (lock.Ok() && fstatat(lock.Fd(), Entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino == Ino &&
        st.st_dev == Dev)
      unlinkat(lock.Fd(), Entry.c_str(), 0);
    close(Fd);
    close(MarkFd);
    lock.RemoveIfEmpty();
  }
};

std::mutex& ListenersLock() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::weak_ptr<Listener>>& Listeners() {
  static auto* listeners = KeptForProcessLife(new std::map<std::string, std::weak_ptr<Listener>>);
  return *listeners;
}

class ServerInstance : public PipeEnd {
 public:
  ServerInstance(std::shared_ptr<Listener> listener, int cancelFd)
      : listener_(std::move(listener)), cancelFd_(cancelFd) {}
  ~ServerInstance() override {
    if (fd_ >= 0) close(fd_);
    close(cancelFd_);
    std::lock_guard<std::mutex> g(ListenersLock());
    --listener_->Instances;
  }
  int ConnectedFd() override {
    std::lock_guard<std::mutex> g(mutex_);
    return fd_;
  }
  BOOL Connect() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (fd_ >= 0) {
        SetLastError(ERROR_PIPE_CONNECTED);
        return FALSE;
      }
    }
    for (;;) {
      if (Cancelled()) {
        SetLastError(ERROR_OPERATION_ABORTED);
        return FALSE;
      }
      pollfd fds[2] = {{listener_->Fd, POLLIN, 0}, {cancelFd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        SetLastError(ErrnoToWin32Error(errno));
        return FALSE;
      }
      if (fds[1].revents) continue;  // cancelled
      // Every instance polls the one listener: those that lose the race for
      // the connection see EAGAIN and wait again.
      int fd = accept4(listener_->Fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
        SetLastError(ErrnoToWin32Error(errno));
        return FALSE;
      }
      int on = 1;
      setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
      std::lock_guard<std::mutex> g(mutex_);
      if (cancelled_) {
        close(fd);
        SetLastError(ERROR_OPERATION_ABORTED);
        return FALSE;
      }
      fd_ = fd;
      return TRUE;
    }
  }
  BOOL Disconnect() {
    std::lock_guard<std::mutex> g(mutex_);
    if (fd_ < 0) {
      SetLastError(ERROR_PIPE_NOT_CONNECTED);
      return FALSE;
    }
    close(fd_);
    fd_ = -1;
    return TRUE;
  }
  void Cancel() {
    std::lock_guard<std::mutex> g(mutex_);
    cancelled_ = true;
    uint64_t one = 1;
    if (write(cancelFd_, &one, sizeof one) < 0) {
    }
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
  }

 private:
  bool Cancelled() {
    std::lock_guard<std::mutex> g(mutex_);
    return cancelled_;
  }
  std::shared_ptr<Listener> listener_;
  int cancelFd_;
  std::mutex mutex_;
  int fd_ = -1;
  bool cancelled_ = false;
};

std::shared_ptr<Listener> MakeListener(const std::string& entry, DWORD maxInstances) {
  const std::string ns = ipc::NamespaceName();
  ipc::NamespaceLock lock(true, ns);
  if (!lock.Ok()) {
    SetLastError(ErrnoToWin32Error(errno));
    return nullptr;
  }
  int fd = NewSocket(true);
  if (fd < 0) {
    SetLastError(ErrnoToWin32Error(errno));
    return nullptr;
  }
  // An entry of that name is taken over only when it is a socket of ours
  // that no live process listens on (left behind by a server that died);
  // a link or a foreign entry is refused and left as it is.
  // maxInstances clients may wait unaccepted: the kernel admits backlog + 1.
  const int backlog = maxInstances >= PIPE_UNLIMITED_INSTANCES ? SOMAXCONN
                                                               : static_cast<int>(maxInstances) - 1;
  struct stat st;
  const int mark = lock.Listen(fd, entry, backlog, st);
  if (mark < 0) {
    SetLastError(ErrnoToWin32Error(errno));
    close(fd);
    return nullptr;
  }
  auto listener = std::make_shared<Listener>();
  listener->Fd = fd;
  listener->MarkFd = mark;
  listener->Namespace = ns;
  listener->Entry = entry;
  listener->Dev = st.st_dev;
  listener->Ino = st.st_ino;
  listener->MaxInstances = maxInstances;
  return listener;
}

}  // namespace

HANDLE OpenNamedPipeClient(LPCSTR name, DWORD) {
  const std::string entry = PipeEntry(name);
  if (entry.empty()) return INVALID_HANDLE_VALUE;
  // No namespace folder, or no entry in it: no such pipe. A folder or an
  // entry that we may not use (another user's, a link): access denied, and
  // the link is not followed to whatever it points at.
  const ipc::NamespaceFolder ns(false);
  const int found = ns.Ok() ? ns.CheckEntry(entry, S_IFSOCK) : errno;
  if (found != 0) {
    SetLastError(found == ENOENT ? ERROR_FILE_NOT_FOUND : ErrnoToWin32Error(found));
    return INVALID_HANDLE_VALUE;
  }
  const std::string path = ns.Path() + entry;
  int fd = NewSocket(true);
  if (fd < 0) {
    SetLastError(ErrnoToWin32Error(errno));
    return INVALID_HANDLE_VALUE;
  }
  sockaddr_un addr = SocketAddress(path);
  int rc;
  while ((rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    const int err = errno;
    close(fd);
    // No socket file, or one that no process listens on any more.
    if (err == ENOENT || err == ECONNREFUSED) SetLastError(ERROR_FILE_NOT_FOUND);
    else if (err == EAGAIN || err == EWOULDBLOCK) SetLastError(ERROR_PIPE_BUSY);
    else SetLastError(ErrnoToWin32Error(err));
    return INVALID_HANDLE_VALUE;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  SetLastError(ERROR_SUCCESS);
  return (new ClientEnd(fd))->Handle();
}

// The socket of a connected pipe end for one blocking transfer, or -1 with
// the last error set (not a pipe, overlapped asked, no client yet).
static int ConnectedPipeFd(HANDLE file, LPOVERLAPPED overlapped) {
  auto* end = HandleAs<PipeEnd>(file);
  if (!end) return -1;
  if (overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  const int fd = end->ConnectedFd();
  if (fd < 0) SetLastError(ERROR_PIPE_LISTENING);
  return fd;
}

// One message (or, with MSG_PEEK, a look at it) from a pipe end's socket,
// again after a signal; -1 with errno on failure. Every message brings the
// sender's credentials, an empty one too, so only a read of neither bytes
// nor credentials is the peer's close: `closed` tells it.
static ssize_t ReceiveMessage(int fd, iovec& iov, int flags, bool& closed) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  for (;;) {
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd, &msg, flags | MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    closed = n == 0 && msg.msg_controllen == 0;
    return n;
  }
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
  if (read) *read = 0;
  const int fd = ConnectedPipeFd(file, overlapped);
  if (fd < 0) return FALSE;
  iovec iov{buffer, toRead};
  bool closed = false;
  const ssize_t n = ReceiveMessage(fd, iov, 0, closed);
  if (n < 0) {
    SetLastError(SocketError(errno));
    return FALSE;
  }
  if (closed) {
    SetLastError(ERROR_BROKEN_PIPE);  // the peer closed its end
    return FALSE;
  }
  if (read) *read = static_cast<DWORD>(n);
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped) {
  if (written) *written = 0;
  const int fd = ConnectedPipeFd(file, overlapped);
  if (fd < 0) return FALSE;
  ssize_t n;
  while ((n = send(fd, buffer, toWrite, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  if (n < 0) {
    SetLastError(SocketError(errno));
    return FALSE;
  }
  if (written) *written = static_cast<DWORD>(n);
  return TRUE;
}

BOOL PeekNamedPipe(HANDLE namedPipe, LPVOID buffer, DWORD bufferSize, LPDWORD bytesRead, LPDWORD totalBytesAvail,
                   LPDWORD bytesLeftThisMessage) {
  if (bytesRead) *bytesRead = 0;
  if (totalBytesAvail) *totalBytesAvail = 0;
  if (bytesLeftThisMessage) *bytesLeftThisMessage = 0;
  const int fd = ConnectedPipeFd(namedPipe, nullptr);
  if (fd < 0) return FALSE;
  char none = 0;
  iovec iov{buffer ? buffer : &none, buffer ? bufferSize : 0};
  bool closed = false;
  // MSG_TRUNC: the whole message's length, however little of it is copied.
  const ssize_t n = ReceiveMessage(fd, iov, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC, closed);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return TRUE;
    SetLastError(SocketError(errno));
    return FALSE;
  }
  if (closed) {
    SetLastError(ERROR_BROKEN_PIPE);
    return FALSE;
  }
  const DWORD total = static_cast<DWORD>(n);
  const DWORD copied = total < iov.iov_len ? total : static_cast<DWORD>(iov.iov_len);
  if (bytesRead) *bytesRead = copied;
  if (totalBytesAvail) *totalBytesAvail = total;
  if (bytesLeftThisMessage) *bytesLeftThisMessage = total - copied;
  return TRUE;
}

HANDLE CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD, DWORD maxInstances, DWORD, DWORD,
                        DWORD, SECURITY_ATTRIBUTES*) {
  const std::string entry = PipeEntry(name);
  if (entry.empty()) return INVALID_HANDLE_VALUE;
  const std::string path = ipc::NamespacePath() + entry;
  if ((openMode & PIPE_ACCESS_DUPLEX) != PIPE_ACCESS_DUPLEX || maxInstances < 1 ||
      maxInstances > PIPE_UNLIMITED_INSTANCES) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  int cancelFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (cancelFd < 0) {
    SetLastError(ErrnoToWin32Error(errno));
    return INVALID_HANDLE_VALUE;
  }
  std::lock_guard<std::mutex> g(ListenersLock());
  std::shared_ptr<Listener> listener = Listeners()[path].lock();
  if (!listener) {
    listener = MakeListener(entry, maxInstances);
    if (!listener) {
      close(cancelFd);
      return INVALID_HANDLE_VALUE;
    }
    Listeners()[path] = listener;
  } else if (listener->Instances >= listener->MaxInstances) {
    close(cancelFd);
    SetLastError(ERROR_PIPE_BUSY);
    return INVALID_HANDLE_VALUE;
  }
  ++listener->Instances;
  SetLastError(ERROR_SUCCESS);
  return (new ServerInstance(std::move(listener), cancelFd))->Handle();
}

BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped) {
  auto* instance = HandleAs<ServerInstance>(pipe);
  if (!instance) return FALSE;
  if (overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return instance->Connect();
}

BOOL DisconnectNamedPipe(HANDLE pipe) {
  auto* instance = HandleAs<ServerInstance>(pipe);
  if (!instance) return FALSE;
  return instance->Disconnect();
}

BOOL CancelNamedPipeWait(HANDLE pipe) {
  auto* instance = HandleAs<ServerInstance>(pipe);
  if (!instance) return FALSE;
  instance->Cancel();
  return TRUE;
}
