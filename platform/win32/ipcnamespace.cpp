// The IPC namespace folder, its access rules, its object names and its lock
// (see ipcnamespace.h).
#include "ipcnamespace.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "wintypes.h"

namespace ipc {

namespace {

// Where the namespaces live is settled once per process: every named object
// asks, and a process keeps meeting its peers in the one place.
const std::string& RootDir() {
  static const std::string* root = KeptForProcessLife(new std::string([] {
    struct stat st;
    if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0)
      return "/dev/shm/svd-ipc/";
    return "/tmp/svd-ipc/";
  }()));
  return *root;
}

int LockFile(int fd, int op) {
  int rc;
  while ((rc = flock(fd, op)) != 0 && errno == EINTR) {
  }
  return rc;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// The group that SVD_IPC_GROUP asks for.
struct AskedGroup {
  bool Asked = false;  // the variable is set
  bool Known = true;   // it names a group
  gid_t Gid = 0;
};

AskedGroup ResolveGroup(const char* text) {
  AskedGroup g;
  g.Asked = true;
  char* end = nullptr;
  errno = 0;
  const unsigned long number = std::strtoul(text, &end, 10);
  if (*text >= '0' && *text <= '9' && *end == 0 && errno == 0 && number < static_cast<gid_t>(-1)) {
    g.Gid = static_cast<gid_t>(number);
    return g;
  }
  std::vector<char> buffer(16384);
  for (int attempt = 0; attempt < 8; ++attempt) {
    group entry;
    group* found = nullptr;
    const int rc = getgrnam_r(text, &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc == 0 && found) {
      g.Gid = found->gr_gid;
      return g;
    }
    break;
  }
  g.Known = false;
  return g;
}

// Every namespace operation asks, so a name once looked up in the group
// database is remembered while the variable keeps its text.
AskedGroup GroupAskedFor() {
  const char* text = std::getenv("SVD_IPC_GROUP");
  if (!text || !*text) return AskedGroup{};
  static std::mutex lock;
  static std::string* lastText = KeptForProcessLife(new std::string);
  static AskedGroup last;
  std::lock_guard<std::mutex> g(lock);
  if (*lastText != text || !last.Asked) {
    last = ResolveGroup(text);
    *lastText = text;
  }
  return last;
}

bool InGroup(gid_t gid) {
  if (getegid() == gid) return true;
  const int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  const int got = getgroups(n, groups.data());
  for (int i = 0; i < got; ++i)
    if (groups[static_cast<size_t>(i)] == gid) return true;
  return false;
}

// What a failed open of a folder or an entry means here: a link, or a thing
// of another kind in its place, is refused rather than reported as missing
// or as a bad argument.
int RefusalErrno(int err) {
  switch (err) {
    case ELOOP: case ENOTDIR: case EISDIR: case ENXIO: case EMLINK: return EACCES;
    default: return err;
  }
}

// The root folder's own rules (see OpenRoot).
bool RootAcceptable(const struct stat& st) {
  const bool ownerOk = st.st_uid == 0 || st.st_uid == geteuid();
  const bool writableByOthers = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return S_ISDIR(st.st_mode) && ownerOk && (!writableByOthers || (st.st_mode & S_ISVTX));
}

// The root folder of the namespaces, shared by every user (sticky and
// world-writable, as /tmp) and made so whatever the umask when missing. It
// must belong to root or to us: its owner could move any namespace folder
// in it aside. Others may write it only when it is sticky.
int OpenRoot(bool create, struct stat& st) {
  std::string root = RootDir();
  root.pop_back();
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool made = false;
    if (create && mkdir(root.c_str(), 01777) == 0) made = true;
    const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT && create) continue;  // removed meanwhile: make it again
      errno = RefusalErrno(errno);
      return -1;
    }
    if (fstat(fd, &st) != 0) {
      const int err = errno;
      close(fd);
      errno = err;
      return -1;
    }
    if (made && st.st_uid == geteuid() && (st.st_mode & 07777) != 01777 && fchmod(fd, 01777) == 0)
      st.st_mode = (st.st_mode & ~07777) | 01777;
    if (!RootAcceptable(st)) {
      close(fd);
      errno = EACCES;
      return -1;
    }
    return fd;
  }
  errno = ENOENT;
  return -1;
}

// The root folder, once opened and checked, stays open for the process, so
// that each named object does not look for it, make it and check it again.
// What is kept is only ever used while the root's name still names that
// very folder and the folder still passes its checks (one lstat of the name
// tells both): a root that was removed, replaced by something else, or
// changed its owner or mode meanwhile is opened and checked afresh, and so
// refused if it must be. Folders opened relative to it are checked as ever.
}  // namespace

class RootHold {
 public:
  explicit RootHold(int fd) : fd_(fd) {}
  ~RootHold() { close(fd_); }
  RootHold(const RootHold&) = delete;
  RootHold& operator=(const RootHold&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

namespace {

struct KeptRoot {
  std::mutex lock;
  std::shared_ptr<RootHold> hold;
  struct stat st {};
};

// Outlives the static destructors that may still close named objects.
KeptRoot& Kept() {
  static KeptRoot* kept = KeptForProcessLife(new KeptRoot);
  return *kept;
}

// The kept root is let go when this module is unloaded (or the process
// ends), so a library loaded and freed again and again keeps no descriptor
// behind; whoever still uses it holds it until done.
struct ReleaseKeptRoot {
  ~ReleaseKeptRoot() {
    std::lock_guard<std::mutex> g(Kept().lock);
    Kept().hold.reset();
  }
} releaseKeptRoot;

std::shared_ptr<RootHold> CheckedRoot(bool create) {
  KeptRoot& kept = Kept();
  std::string root = RootDir();
  root.pop_back();
  {
    std::lock_guard<std::mutex> g(kept.lock);
    struct stat named;
    if (kept.hold && lstat(root.c_str(), &named) == 0 && SameFile(named, kept.st) && RootAcceptable(named))
      return kept.hold;
  }
  struct stat st;
  const int fd = OpenRoot(create, st);
  if (fd < 0) return nullptr;
  auto hold = std::make_shared<RootHold>(fd);
  std::lock_guard<std::mutex> g(kept.lock);
  kept.hold = hold;
  kept.st = st;
  return hold;
}

// The file of the listeners' marks in a namespace folder, and the byte of a
// socket's mark in it. A bound socket keeps its inode while its listener
// lives (the socket holds it, removed entry or not), so no other socket of
// the folder can have that byte meanwhile; the few bits cut off an inode
// number too large for a file offset could only make a dead socket look
// live, never a live one dead.
const char* const ListenerMarks = "listeners";

struct flock MarkRange(ino_t ino) {
  struct flock range{};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(ino & 0x3FFFFFFFFFFFFFFFull);
  range.l_len = 1;
  return range;
}

// Is the mark of the socket with inode `ino` held? -1 when it cannot tell.
int MarkHeld(int marksFd, ino_t ino) {
  struct flock range = MarkRange(ino);
  if (fcntl(marksFd, F_OFD_GETLK, &range) != 0) return -1;
  return range.l_type != F_UNLCK ? 1 : 0;
}

// The folder's own files, which live as long as it has objects.
bool FolderOwnFile(const std::string& name) { return name == "atoms" || name == ListenerMarks; }

void RemoveFolderOwnFiles(int dirFd) {
  unlinkat(dirFd, "atoms", 0);
  unlinkat(dirFd, ListenerMarks, 0);
}

std::vector<std::string> FolderEntries(int dirFd) {
  std::vector<std::string> names;
  const int fd = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return names;
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return names;
  }
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  return names;
}

// Namespaces whose processes were all killed keep their folders: nobody
// comes back to remove what is left. A process that opens a new namespace
// clears such leftovers in the other namespaces of its own user (never in
// another user's, root included): under each folder's lock (skipped when
// busy), entries that nobody holds (no flock, no listener's mark) go, and
// then the folder when nothing is left. Everything is reached relative to
// the folders opened without following links.
void SweepDeadNamespaces(int rootFd, const std::string& except) {
  for (const auto& n : FolderEntries(rootFd)) {
    if (n == except) continue;
    const int dirFd = openat(rootFd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) continue;
    // Its name is looked at again once it is locked: the folder opened here
    // may have been removed by its last holder meanwhile, and a new one made
    // under its name, whose maker may hold it locked and be about to create
    // its first object in it. That one is not this sweep's to judge, nor to
    // remove as empty.
    struct stat st, named;
    if (fstat(dirFd, &st) != 0 || st.st_uid != geteuid() || LockFile(dirFd, LOCK_EX | LOCK_NB) != 0 ||
        fstatat(rootFd, n.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(st, named)) {
      close(dirFd);
      continue;
    }
    std::vector<std::string> entries;
    for (const auto& e : FolderEntries(dirFd))
      if (!FolderOwnFile(e)) entries.push_back(e);
    // Marks are looked at only under the folder's lock: sockets are bound,
    // set listening and marked under it, so none is half made. No file of
    // marks: no listener left; one that cannot be read: every socket stays.
    int marks = -1;
    bool noMarks = false, marksOpened = false;
    bool empty = true;
    for (const auto& e : entries) {
      bool dead = false;
      struct stat es;
      if (e.compare(0, 4, "map.") == 0 || e.compare(0, 4, "sem.") == 0) {
        const int fd = openat(dirFd, e.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        dead = fd >= 0 && fstat(fd, &es) == 0 && S_ISREG(es.st_mode) && LockFile(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0) close(fd);
      } else if ((e.compare(0, 5, "pipe.") == 0 || e.compare(0, 4, "wnd.") == 0) &&
                 fstatat(dirFd, e.c_str(), &es, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(es.st_mode)) {
        if (!marksOpened) {
          marksOpened = true;
          marks = openat(dirFd, ListenerMarks, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
          noMarks = marks < 0 && errno == ENOENT;
          struct stat ms;
          if (marks >= 0 && (fstat(marks, &ms) != 0 || !S_ISREG(ms.st_mode))) {
            close(marks);
            marks = -1;
          }
        }
        dead = noMarks || (marks >= 0 && MarkHeld(marks, es.st_ino) == 0);
      }
      if (dead) unlinkat(dirFd, e.c_str(), 0);
      else empty = false;
    }
    if (marks >= 0) close(marks);
    if (empty) {
      RemoveFolderOwnFiles(dirFd);
      unlinkat(rootFd, n.c_str(), AT_REMOVEDIR);
    }
    close(dirFd);
  }
}

// Makes the namespace folder `name` in the root folder: under a name of its
// own first, given its group and mode there, and then renamed into place
// without replacing anything, so no process ever sees it half made. `made`
// false (and true returned) when there is reason to look again: another
// process made it first, or a sweep took the unfinished folder away.
bool MakeNamespaceFolder(int rootFd, const std::string& name, const AskedGroup& group, bool& made) {
  static std::atomic<unsigned> counter{0};
  made = false;
  // The name of its own may be taken all the same: by what a process of the
  // same id left when it was killed making a folder (the sweep clears that
  // only later), or by one of another pid namespace.
  std::string temp;
  for (int attempt = 0;; ++attempt) {
    temp = ".new." + std::to_string(getpid()) + "." + std::to_string(counter++);
    if (mkdirat(rootFd, temp.c_str(), 0700) == 0) break;
    if (errno != EEXIST || attempt == 15) return false;
  }
  const int fd = openat(rootFd, temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  // Locked, a sweep leaves it alone while it is made.
  struct stat mine, named;
  if (LockFile(fd, LOCK_EX) != 0 || fstat(fd, &mine) != 0 ||
      fstatat(rootFd, temp.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(mine, named)) {
    close(fd);
    return true;
  }
  mode_t mode = 0700;
  if (group.Asked) {
    if (fchown(fd, static_cast<uid_t>(-1), group.Gid) != 0) {
      unlinkat(rootFd, temp.c_str(), AT_REMOVEDIR);
      close(fd);
      errno = EACCES;
      return false;
    }
    mode = 02770;
  }
  if (fchmod(fd, mode) != 0) {
    const int err = errno;
    unlinkat(rootFd, temp.c_str(), AT_REMOVEDIR);
    close(fd);
    errno = err;
    return false;
  }
  int rc = renameat2(rootFd, temp.c_str(), rootFd, name.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && errno == EINVAL) {  // a file system without the flag
    struct stat existing;
    if (fstatat(rootFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
      rc = renameat(rootFd, temp.c_str(), rootFd, name.c_str());
    else
      errno = EEXIST;
  }
  const int err = errno;
  if (rc != 0) unlinkat(rootFd, temp.c_str(), AT_REMOVEDIR);
  close(fd);
  if (rc == 0) {
    made = true;
    return true;
  }
  errno = err;
  return err == EEXIST || err == ENOTEMPTY;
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

std::string NamespacePath(const std::string& ns) { return RootDir() + EncodeName(ns) + "/"; }

std::string ObjectEntry(const std::string& kind, const std::string& name) {
  return kind + "." + EncodeName(name);
}

std::string ObjectPath(const std::string& kind, const std::string& name) {
  return NamespacePath() + ObjectEntry(kind, name);
}

// --- NamespaceFolder ------------------------------------------------------------

NamespaceFolder::NamespaceFolder(bool create, const std::string& ns) { Open(create, ns); }

NamespaceFolder::~NamespaceFolder() { Close(); }

void NamespaceFolder::Close() {
  if (fd_ >= 0) close(fd_);
  root_.reset();
  fd_ = rootFd_ = -1;
}

bool NamespaceFolder::Open(bool create, const std::string& ns) {
  Close();
  const AskedGroup group = GroupAskedFor();
  if (group.Asked && !group.Known) {
    errno = EACCES;  // no arrangement that could be checked
    return false;
  }
  root_ = CheckedRoot(create);
  if (!root_) return false;
  rootFd_ = root_->Fd();
  entry_ = EncodeName(ns);
  dir_ = RootDir() + entry_ + "/";
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int fd = openat(rootFd_, entry_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (err != ENOENT || !create) {
        Close();
        errno = RefusalErrno(err);
        return false;
      }
      bool made = false;
      if (!MakeNamespaceFolder(rootFd_, entry_, group, made)) {
        const int makeErr = errno;
        Close();
        errno = makeErr;
        return false;
      }
      if (made) SweepDeadNamespaces(rootFd_, entry_);
      continue;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
      const int err = errno;
      close(fd);
      Close();
      errno = err;
      return false;
    }
    bool admitted;
    if (st.st_mode & S_IWOTH) {
      admitted = false;
    } else if (st.st_uid == geteuid()) {
      // Ours: group write only as the arrangement (setgid) made on purpose.
      admitted = !(st.st_mode & S_IWGRP) || (st.st_mode & S_ISGID);
      shared_ = (st.st_mode & S_ISGID) && (st.st_mode & S_IRWXG);
    } else {
      // Another user's: only the group arrangement that we ask for too.
      admitted = group.Asked && st.st_gid == group.Gid && (st.st_mode & S_ISGID) && InGroup(group.Gid);
      shared_ = admitted;
    }
    if (!admitted) {
      close(fd);
      Close();
      errno = EACCES;
      return false;
    }
    group_ = st.st_gid;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    fd_ = fd;
    return true;
  }
  Close();
  errno = EAGAIN;
  return false;
}

mode_t NamespaceFolder::ObjectMode() const { return shared_ ? 0660 : 0600; }

bool NamespaceFolder::Accepts(const struct stat& st, mode_t type) const {
  if ((st.st_mode & S_IFMT) != type) return false;
  if (type == S_IFREG && st.st_nlink != 1) return false;  // a hard link to a file elsewhere
  if (st.st_mode & S_IRWXO) return false;
  const bool groupOk = shared_ && st.st_gid == group_;
  if ((st.st_mode & S_IRWXG) && !groupOk) return false;
  return st.st_uid == geteuid() || groupOk;
}

int NamespaceFolder::CheckEntry(const std::string& entry, mode_t type, struct stat* status) const {
  struct stat st;
  if (fstatat(fd_, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? ENOENT : EACCES;
  if (status) *status = st;
  return Accepts(st, type) ? 0 : EACCES;
}

int NamespaceFolder::OpenEntry(const std::string& entry, int flags) const {
  const bool create = (flags & O_CREAT) != 0;
  if (create) flags |= O_EXCL;
  const int fd = openat(fd_, entry.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, ObjectMode());
  if (fd < 0) {
    errno = RefusalErrno(errno);
    return -1;
  }
  struct stat st;
  // A new file gets its mode whatever the umask; an old one must pass.
  const bool ok = create ? fchmod(fd, ObjectMode()) == 0 : fstat(fd, &st) == 0 && Accepts(st, S_IFREG);
  if (!ok) {
    const int err = create ? errno : EACCES;
    if (create) unlinkat(fd_, entry.c_str(), 0);
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

std::vector<std::string> NamespaceFolder::Entries() const { return FolderEntries(fd_); }

// --- NamespaceLock --------------------------------------------------------------

// The folder is removed when its last object goes (RemoveIfEmpty), so a lock
// taken on a folder that was removed meanwhile is let go and taken again on
// the folder made anew.
NamespaceLock::NamespaceLock(bool create, const std::string& ns) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!Open(create, ns)) return;
    const int rc = LockFile(fd_, LOCK_EX);
    const int err = errno;
    struct stat named;
    if (rc == 0 && fstatat(rootFd_, entry_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == dev_ && named.st_ino == ino_)
      return;
    Close();
    if (rc != 0) {
      errno = err;
      return;
    }
  }
  errno = EAGAIN;
}

void NamespaceLock::RemoveIfEmpty() {
  if (fd_ < 0) return;
  for (const auto& n : FolderEntries(fd_))
    if (!FolderOwnFile(n)) return;
  RemoveFolderOwnFiles(fd_);
  unlinkat(rootFd_, entry_.c_str(), AT_REMOVEDIR);
}

int NamespaceLock::MarkListener(const struct stat& socket) const {
  int fd = OpenEntry(ListenerMarks, O_RDWR);
  if (fd < 0 && errno == ENOENT) fd = OpenEntry(ListenerMarks, O_RDWR | O_CREAT);
  if (fd < 0) return -1;
  struct flock range = MarkRange(socket.st_ino);
  if (fcntl(fd, F_OFD_SETLK, &range) != 0) {
    const int err = errno;
    close(fd);
    errno = err == EAGAIN ? EADDRINUSE : err;
    return -1;
  }
  return fd;
}

bool NamespaceLock::IsListening(const struct stat& socket) const {
  const int fd = OpenEntry(ListenerMarks, O_RDWR);
  if (fd < 0) return errno != ENOENT;
  const int held = MarkHeld(fd, socket.st_ino);
  close(fd);
  return held != 0;
}

int NamespaceLock::Listen(int fd, const std::string& entry, int backlog, struct stat& st) {
  const std::string path = Path() + entry;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int found = CheckEntry(entry, S_IFSOCK, &st);
  if (found == EACCES || (found == 0 && IsListening(st))) {
    errno = EACCES;
    return -1;
  }
  if (found == 0) unlinkat(Fd(), entry.c_str(), 0);
  const int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int mark = -1;
  if (rc != 0 || fchmodat(Fd(), entry.c_str(), ObjectMode(), 0) != 0 || listen(fd, backlog) != 0 ||
      fstatat(Fd(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || (mark = MarkListener(st)) < 0) {
    const int err = errno == EADDRINUSE ? EACCES : errno;
    if (rc == 0) unlinkat(Fd(), entry.c_str(), 0);
    RemoveIfEmpty();
    errno = err;
    return -1;
  }
  return mark;
}

// --- ObjectFile -----------------------------------------------------------------

namespace {
// The live object's file in the locked folder: -1 and errno ENOENT when there
// is none, or a file that nobody holds any more (removed here).
// A link or a foreign entry is refused (EACCES): not followed, not replaced.
int OpenLiveEntry(const NamespaceLock& lock, const std::string& entry) {
  const int fd = lock.OpenEntry(entry, O_RDWR);
  if (fd < 0) return -1;
  // Under the namespace lock nobody else takes or drops an exclusive lock on
  // an object file, so "an exclusive try succeeds" means "no holder is left".
  if (LockFile(fd, LOCK_EX | LOCK_NB) == 0) {
    unlinkat(lock.Fd(), entry.c_str(), 0);  // left behind by a holder that died
    close(fd);
    errno = ENOENT;
    return -1;
  }
  if (LockFile(fd, LOCK_SH) != 0) {
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}
}  // namespace

std::shared_ptr<ObjectFile> ObjectFile::CreateOrOpen(const std::string& kind,
                                                     const std::string& name,
                                                     const std::function<bool(int fd)>& init,
                                                     const std::function<bool(int fd)>& valid,
                                                     bool& created) {
  created = false;
  const std::string ns = NamespaceName();
  NamespaceLock lock(true, ns);
  if (!lock.Ok()) return nullptr;
  const std::string entry = ObjectEntry(kind, name);
  int fd = OpenLiveEntry(lock, entry);
  if (fd >= 0) {
    if (!valid(fd)) {
      close(fd);
      errno = EBADF;
      return nullptr;
    }
    return std::shared_ptr<ObjectFile>(new ObjectFile(fd, ns, entry, name));
  }
  if (errno != ENOENT) return nullptr;
  fd = lock.OpenEntry(entry, O_RDWR | O_CREAT);
  if (fd < 0) return nullptr;
  errno = 0;
  if (LockFile(fd, LOCK_SH) != 0 || !init(fd)) {
    const int err = errno;
    unlinkat(lock.Fd(), entry.c_str(), 0);
    close(fd);
    lock.RemoveIfEmpty();
    errno = err ? err : EINVAL;
    return nullptr;
  }
  created = true;
  return std::shared_ptr<ObjectFile>(new ObjectFile(fd, ns, entry, name));
}

std::shared_ptr<ObjectFile> ObjectFile::Open(const std::string& kind, const std::string& name,
                                             const std::function<bool(int fd)>& valid) {
  const std::string ns = NamespaceName();
  NamespaceLock lock(false, ns);
  if (!lock.Ok()) return nullptr;
  const std::string entry = ObjectEntry(kind, name);
  const int fd = OpenLiveEntry(lock, entry);
  if (fd < 0) {
    const int err = errno;
    lock.RemoveIfEmpty();
    errno = err;
    return nullptr;
  }
  if (!valid(fd)) {
    close(fd);
    errno = EBADF;
    return nullptr;
  }
  return std::shared_ptr<ObjectFile>(new ObjectFile(fd, ns, entry, name));
}

ObjectFile::~ObjectFile() {
  const int savedErrno = errno;
  {
    NamespaceLock lock(false, ns_);
    // A failed try drops our shared lock too; we are closing anyway.
    // The folder can only have become empty when the entry went here (or
    // went some other way): while another holder keeps it, it stays.
    bool gone = false;
    if (lock.Ok() && LockFile(fd_, LOCK_EX | LOCK_NB) == 0) {
      struct stat mine, named;
      if (fstatat(lock.Fd(), entry_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        gone = errno == ENOENT;
      } else if (fstat(fd_, &mine) == 0 && SameFile(mine, named)) {
        gone = unlinkat(lock.Fd(), entry_.c_str(), 0) == 0;
      }
    }
    close(fd_);
    if (gone) lock.RemoveIfEmpty();
  }
  errno = savedErrno;
}

}  // namespace ipc
