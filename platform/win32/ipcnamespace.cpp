// The IPC namespace folder, its object names and its lock (see ipcnamespace.h).
#include "ipcnamespace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

namespace ipc {

namespace {
// A folder shared by every user of the machine (sticky, world-writable, as
// /tmp), made whatever the umask.
bool MakeSharedDir(const std::string& path, bool* made = nullptr) {
  if (mkdir(path.c_str(), 01777) == 0) {
    chmod(path.c_str(), 01777);
    if (made) *made = true;
    return true;
  }
  if (errno != EEXIST) return false;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

std::string RootDir() {
  struct stat st;
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0)
    return "/dev/shm/svd-ipc/";
  return "/tmp/svd-ipc/";
}

// The socket paths that some live process listens on; `ok` false when the
// kernel's table cannot be read.
std::set<std::string> ListeningPaths(bool& ok) {
  constexpr unsigned long AcceptConnections = 0x10000;  // __SO_ACCEPTCON
  std::set<std::string> paths;
  ok = false;
  if (FILE* table = std::fopen("/proc/net/unix", "re")) {
    ok = true;
    char line[4096];
    while (std::fgets(line, sizeof line, table)) {
      char path[4096] = "";
      unsigned long flags = 0;
      if (std::sscanf(line, "%*s %*s %*s %lx %*s %*s %*s %4095s", &flags, path) == 2 &&
          (flags & AcceptConnections))
        paths.insert(path);
    }
    std::fclose(table);
  }
  return paths;
}

// Namespaces whose processes were all killed keep their folders: nobody
// comes back to remove what is left. A process that opens a new namespace
// clears such leftovers in the others: under each folder's lock (skipped
// when busy), entries that nobody holds (no flock, no listener) go, and then
// the folder when nothing is left.
void SweepDeadNamespaces(const std::string& root, const std::string& except) {
  DIR* d = opendir(root.c_str());
  if (!d) return;
  std::vector<std::string> folders;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != ".." && n != except) folders.push_back(root + n + "/");
  }
  closedir(d);
  if (folders.empty()) return;
  for (const auto& folder : folders) {
    int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) continue;
    if (flock(dirFd, LOCK_EX | LOCK_NB) != 0) {
      close(dirFd);
      continue;
    }
    std::vector<std::string> entries;
    if (DIR* f = opendir(folder.c_str())) {
      while (dirent* e = readdir(f)) {
        const std::string n = e->d_name;
        if (n != "." && n != ".." && n != "atoms") entries.push_back(n);
      }
      closedir(f);
    }
    // Listeners are looked up only now, under the folder's lock: sockets
    // are bound and set listening under it, so none is half made.
    bool ok = false;
    std::set<std::string> listening;
    for (const auto& n : entries)
      if (n.compare(0, 5, "pipe.") == 0 || n.compare(0, 4, "wnd.") == 0) {
        listening = ListeningPaths(ok);
        break;
      }
    bool empty = true;
    for (const auto& n : entries) {
      const std::string path = folder + n;
      bool dead;
      if (n.compare(0, 4, "map.") == 0 || n.compare(0, 4, "sem.") == 0) {
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        dead = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0) close(fd);
      } else if (n.compare(0, 5, "pipe.") == 0 || n.compare(0, 4, "wnd.") == 0) {
        dead = ok && listening.count(path) == 0;
      } else {
        dead = false;
      }
      if (dead) unlink(path.c_str());
      else empty = false;
    }
    if (empty) {
      unlink((folder + "atoms").c_str());
      rmdir(folder.c_str());
    }
    close(dirFd);
  }
}
}  // namespace

bool IsListening(const std::string& path) {
  bool ok = false;
  const std::set<std::string> listening = ListeningPaths(ok);
  return !ok || listening.count(path) > 0;
}

std::string NamespaceName() {
  const char* ns = std::getenv("SVD_IPC_NAMESPACE");
  return (ns && *ns) ? ns : "default";
}

std::string EncodeName(const std::string& name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string NamespacePath() { return RootDir() + EncodeName(NamespaceName()) + "/"; }

std::string NamespaceDir() {
  const std::string root = RootDir();
  if (!MakeSharedDir(root.substr(0, root.size() - 1))) return "";
  const std::string name = EncodeName(NamespaceName());
  bool made = false;
  if (!MakeSharedDir(root + name, &made)) return "";
  if (made) SweepDeadNamespaces(root, name);
  return root + name + "/";
}

std::string ObjectPath(const std::string& kind, const std::string& name) {
  return NamespacePath() + kind + "." + EncodeName(name);
}

// The folder is removed when its last object goes (RemoveIfEmpty), so a lock
// taken on a folder that was removed meanwhile is let go and taken again on
// the folder made anew.
NamespaceLock::NamespaceLock() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    dir_ = NamespaceDir();
    if (dir_.empty()) return;
    fd_ = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      if (errno == ENOENT) continue;
      return;
    }
    int rc;
    while ((rc = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    struct stat locked, named;
    if (rc == 0 && fstat(fd_, &locked) == 0 && stat(dir_.c_str(), &named) == 0 &&
        locked.st_ino == named.st_ino && locked.st_dev == named.st_dev)
      return;
    const int err = errno;
    close(fd_);
    fd_ = -1;
    if (rc != 0) {
      errno = err;
      return;
    }
  }
}

NamespaceLock::~NamespaceLock() {
  if (fd_ >= 0) close(fd_);  // releases the lock
}

void NamespaceLock::RemoveIfEmpty() {
  if (fd_ < 0) return;
  DIR* d = opendir(dir_.c_str());
  if (!d) return;
  bool empty = true;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != ".." && n != "atoms") {
      empty = false;
      break;
    }
  }
  closedir(d);
  if (!empty) return;
  unlink((dir_ + "atoms").c_str());
  rmdir(dir_.c_str());
}

}  // namespace ipc

namespace ipc {

namespace {
int LockFile(int fd, int op) {
  int rc;
  while ((rc = flock(fd, op)) != 0 && errno == EINTR) {
  }
  return rc;
}
}  // namespace

// Under the namespace lock nobody else takes or drops an exclusive lock on
// an object file, so "an exclusive try succeeds" means "no holder is left".
std::shared_ptr<ObjectFile> ObjectFile::CreateOrOpen(const std::string& kind,
                                                     const std::string& name,
                                                     const std::function<bool(int fd)>& init,
                                                     bool& created) {
  created = false;
  NamespaceLock lock;
  if (!lock.Ok()) return nullptr;
  const std::string path = ObjectPath(kind, name);
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    if (LockFile(fd, LOCK_EX | LOCK_NB) == 0) {
      // Left behind by a holder that died: start afresh.
      unlink(path.c_str());
      close(fd);
      fd = -1;
    } else if (LockFile(fd, LOCK_SH) == 0) {
      return std::shared_ptr<ObjectFile>(new ObjectFile(fd, path, name));
    } else {
      const int err = errno;
      close(fd);
      errno = err;
      return nullptr;
    }
  } else if (errno != ENOENT) {
    return nullptr;
  }
  fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  fchmod(fd, 0666);
  if (LockFile(fd, LOCK_SH) != 0 || !init(fd)) {
    const int err = errno;
    unlink(path.c_str());
    close(fd);
    errno = err ? err : EINVAL;
    return nullptr;
  }
  created = true;
  return std::shared_ptr<ObjectFile>(new ObjectFile(fd, path, name));
}

std::shared_ptr<ObjectFile> ObjectFile::Open(const std::string& kind, const std::string& name) {
  NamespaceLock lock;
  if (!lock.Ok()) return nullptr;
  const std::string path = ObjectPath(kind, name);
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (LockFile(fd, LOCK_EX | LOCK_NB) == 0) {
    unlink(path.c_str());
    close(fd);
    errno = ENOENT;
    return nullptr;
  }
  if (LockFile(fd, LOCK_SH) != 0) {
    const int err = errno;
    close(fd);
    errno = err;
    return nullptr;
  }
  return std::shared_ptr<ObjectFile>(new ObjectFile(fd, path, name));
}

ObjectFile::~ObjectFile() {
  const int savedErrno = errno;
  {
    NamespaceLock lock;
    // A failed try drops our shared lock too; we are closing anyway.
    if (lock.Ok() && LockFile(fd_, LOCK_EX | LOCK_NB) == 0) {
      struct stat mine, named;
      if (fstat(fd_, &mine) == 0 && stat(path_.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
          mine.st_dev == named.st_dev)
        unlink(path_.c_str());
    }
    close(fd_);
    lock.RemoveIfEmpty();
  }
  errno = savedErrno;
}

}  // namespace ipc
