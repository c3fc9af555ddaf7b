// The IPC namespace: where the named pipes, file mappings, semaphores and
// window-message windows of this process meet those of other processes.
//
// Used by winpipe, winmapping, winsync and winuser only. The namespace is
// chosen by the environment variable SVD_IPC_NAMESPACE (default "default")
// and is a folder: /dev/shm/svd-ipc/<ns>/ (or /tmp/svd-ipc/<ns>/ where there
// is no /dev/shm). Every named object is one entry in that folder:
//   map.<name>   file mapping: a header page, then its bytes (a tmpfs file
//                mapped MAP_SHARED)
//   sem.<name>   semaphore: a small shared state page
//   pipe.<name>  named pipe: a listening SOCK_SEQPACKET Unix socket
//   wnd.<pid>.<n> top-level window: a listening SOCK_SEQPACKET Unix socket
//   atoms        the registered window-message names
//   listeners    the marks of the live listening sockets (see below)
// Names are written with every byte outside [A-Za-z0-9_-] as %XX.
// Leftovers of namespaces whose processes all died are cleared by the next
// process of the same user that opens a new namespace.
// The folder, atoms and listeners included, is removed when its last object
// goes away.
//
// Which objects live: a map or sem file while some process holds a shared
// flock on it; a socket while the process that listens on it holds its mark,
// a lock on the byte at the socket's inode number in "listeners" (an open
// file description lock, taken under the namespace lock with the socket
// bound and listening, and dropped by the kernel when the process dies).
// Both are seen alike from every network namespace, which the kernel's
// socket table is not: it lists the sockets of the caller's own only.
//
// Access, as with the default security of named objects on Windows: a
// namespace and everything in it belong to the user that made it, and no
// other user may use them. The folder is made mode 0700 and its objects
// 0600, whatever the umask. A station and a web server that run as two users
// meet through a group set on purpose: SVD_IPC_GROUP (a group name or number)
// makes the folder that group's, setgid and group rwx (objects 0660), and a
// process of another user joins such a folder only when it asks for the same
// group itself and is a member of it. Everything else is refused (errno
// EACCES, which callers report as ERROR_ACCESS_DENIED): a folder of another
// user, a folder (or a root folder of the namespaces) that others can write
// (the root may be, when sticky, as /tmp; it must belong to root or to us), a
// link or a non-folder in its place, and an entry that is a link, of the wrong
// kind, of a foreign owner or open to others. Entries are opened relative to
// the checked folder and never through a link.
//
// Before changing anything: create-or-open, open and the last close of a
// named object all run under the namespace lock (an exclusive flock on the
// namespace folder itself); the lifetime rules in winmapping.cpp rely on it.
// So do the sweep, which holds it for each folder it clears, and every
// listener, which binds, listens and takes its mark under it: whoever holds
// the lock never sees a socket half made.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ipc {

// The namespace's name as given (SVD_IPC_NAMESPACE, or "default").
std::string NamespaceName();
// The namespace folder's path with a final "/", whether or not it exists.
std::string NamespacePath(const std::string& ns = NamespaceName());
// The entry name of a named object in the namespace folder: kind + "." +
// encoded name.
std::string ObjectEntry(const std::string& kind, const std::string& name);
// NamespacePath() + ObjectEntry(kind, name) (the folder is not created).
std::string ObjectPath(const std::string& kind, const std::string& name);
// A name with every byte outside [A-Za-z0-9_-] written as %XX.
std::string EncodeName(const std::string& name);

class RootHold;  // the namespaces' root folder, kept open once checked

// The namespace folder, opened and checked against the access rules above.
// Ok() is false when it is missing (errno ENOENT, unless `create`, which
// makes it), refused (EACCES) or cannot be opened.
class NamespaceFolder {
 public:
  explicit NamespaceFolder(bool create, const std::string& ns = NamespaceName());
  ~NamespaceFolder();
  NamespaceFolder(const NamespaceFolder&) = delete;
  NamespaceFolder& operator=(const NamespaceFolder&) = delete;
  bool Ok() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // The folder's path with a final "/".
  const std::string& Path() const { return dir_; }
  // The mode of a new object: 0600, or 0660 in a folder shared with a group.
  mode_t ObjectMode() const;
  // May an entry with this status (taken without following a link) be used
  // as an object of the file type `type` (S_IFREG or S_IFSOCK)?
  bool Accepts(const struct stat& st, mode_t type) const;
  // The entry's status checked with Accepts: 0, or ENOENT (no such entry) or
  // EACCES (refused). The status goes to `st` when given.
  int CheckEntry(const std::string& entry, mode_t type, struct stat* st = nullptr) const;
  // Opens a file entry without following a link and checks it with Accepts
  // (flags as for open; with O_CREAT the file must be new and gets
  // ObjectMode()). -1 and errno: ENOENT, EEXIST, EACCES (refused), ...
  int OpenEntry(const std::string& entry, int flags) const;
  // The names in the folder ("." and ".." left out).
  std::vector<std::string> Entries() const;

 protected:
  NamespaceFolder() = default;
  // Opens and checks the folder; false with errno set.
  bool Open(bool create, const std::string& ns);
  void Close();

  int fd_ = -1;
  int rootFd_ = -1;  // the namespaces' root folder, checked too
  std::shared_ptr<RootHold> root_;  // keeps rootFd_ open
  std::string dir_;
  std::string entry_;  // the folder's name in the root folder
  bool shared_ = false;
  gid_t group_ = 0;
  dev_t dev_ = 0;  // the folder that fd_ holds
  ino_t ino_ = 0;
};

// The namespace lock: held from construction to destruction (blocking), on
// the checked folder. Ok() is false when the folder is missing (and not to be
// made), refused, or could not be locked; errno tells which.
class NamespaceLock : public NamespaceFolder {
 public:
  explicit NamespaceLock(bool create = true, const std::string& ns = NamespaceName());
  // Removes the folder when no object is left in it (the message-name
  // registry and the listeners' marks go with it). Call after removing an
  // object's entry.
  void RemoveIfEmpty();
  // Marks the socket with this status, bound and listening in this process,
  // as live: the descriptor returned holds the mark until it is closed
  // (after the socket's entry is removed). -1 and errno when it cannot.
  int MarkListener(const struct stat& socket) const;
  // Does a live process listen on the socket with this status (an entry of
  // this folder)? Never asked by connecting, which would take a place in
  // the listener's backlog. True when it cannot tell.
  bool IsListening(const struct stat& socket) const;
  // Binds the unbound Unix socket `fd` to `entry` in this folder, sets it
  // listening with `backlog` and marks it live. A socket of ours that a dead
  // listener left under that name is replaced; a live one, a link or a
  // foreign entry is refused (EACCES) and left as it is. Returns the mark's
  // descriptor (see MarkListener) and the socket's status in `st`; -1 and
  // errno (EACCES for a name in use) otherwise, with nothing of it left in
  // the folder. The caller keeps `fd` either way.
  int Listen(int fd, const std::string& entry, int backlog, struct stat& st);
};

// One hold on a named object's folder entry: an open file description with a
// shared flock on it. The object lives while any process holds such a lock;
// a file that nobody locks is left over from a dead holder and counts as
// absent. Holds are shared (shared_ptr) by a handle and its views, so the
// file goes only with the last of them.
//
// Failures leave errno: ENOENT no such object, EACCES refused by the access
// rules (a planted link included), EBADF an object whose state `valid`
// rejects (callers report it as ERROR_INVALID_HANDLE, as Windows does for a
// name that belongs to no object of the kind asked for).
class ObjectFile {
 public:
  // Opens the live object, or (when none) creates a fresh file and runs
  // `init` on it before any other process can see it. Sets `created`.
  // `valid` checks the state of an object that is opened, not created.
  static std::shared_ptr<ObjectFile> CreateOrOpen(const std::string& kind, const std::string& name,
                                                  const std::function<bool(int fd)>& init,
                                                  const std::function<bool(int fd)>& valid,
                                                  bool& created);
  // Opens the live object; nullptr and errno otherwise.
  static std::shared_ptr<ObjectFile> Open(const std::string& kind, const std::string& name,
                                          const std::function<bool(int fd)>& valid);
  // Gives up the hold; the last holder of the object removes its file.
  ~ObjectFile();
  ObjectFile(const ObjectFile&) = delete;
  ObjectFile& operator=(const ObjectFile&) = delete;

  int Fd() const { return fd_; }
  const std::string& Name() const { return name_; }

 private:
  ObjectFile(int fd, std::string ns, std::string entry, std::string name)
      : fd_(fd), ns_(std::move(ns)), entry_(std::move(entry)), name_(std::move(name)) {}
  int fd_;
  std::string ns_;     // the namespace it lives in
  std::string entry_;  // its entry in the namespace folder
  std::string name_;
};

}  // namespace ipc
