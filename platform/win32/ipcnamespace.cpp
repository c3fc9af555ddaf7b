// The IPC namespace folder, its object names and its lock (see ipcnamespace.h).
#include "ipcnamespace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace ipc {

namespace {
// A folder shared by every user of the machine (sticky, world-writable, as
// /tmp), made whatever the umask.
bool MakeSharedDir(const std::string& path) {
  if (mkdir(path.c_str(), 01777) == 0) {
    chmod(path.c_str(), 01777);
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
}  // namespace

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
  const std::string dir = root + EncodeName(NamespaceName());
  if (!MakeSharedDir(dir)) return "";
  return dir + "/";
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
