// The IPC namespace: where the named pipes, file mappings, semaphores and
// window-message windows of this process meet those of other processes.
//
// Used by winpipe, winmapping, winsync and winuser only. The namespace is
// chosen by the environment variable SVD_IPC_NAMESPACE (default "default")
// and is a folder: /dev/shm/svd-ipc/<ns>/ (or /tmp/svd-ipc/<ns>/ where there
// is no /dev/shm). Every named object is one entry in that folder:
//   map.<name>   file mapping: its bytes (a tmpfs file mapped MAP_SHARED)
//   sem.<name>   semaphore: a small shared state page
//   pipe.<name>  named pipe: a listening SOCK_SEQPACKET Unix socket
//   wnd.<pid>.<n> top-level window: a listening SOCK_SEQPACKET Unix socket
// Leftovers of namespaces whose processes all died are cleared by the next
// process that opens a new namespace.
//   atoms        the registered window-message names
// The folder, atoms included, is removed when its last object goes away.
// Names are written with every byte outside [A-Za-z0-9_-] as %XX.
// Before changing anything: create-or-open, open and the last close of a
// named object all run under the namespace lock (an exclusive flock on the
// namespace folder itself); the lifetime rules in winmapping.cpp rely on it.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace ipc {

// The namespace's name as given (SVD_IPC_NAMESPACE, or "default").
std::string NamespaceName();
// The namespace folder's path with a final "/", whether or not it exists.
std::string NamespacePath();
// The namespace folder with a final "/", created (mode 1777) when missing.
// Empty when it cannot be created (errno is left set).
std::string NamespaceDir();
// The folder entry of a named object: NamespacePath() + kind + "." + encoded
// name (the folder is not created; NamespaceLock does that).
std::string ObjectPath(const std::string& kind, const std::string& name);
// A name with every byte outside [A-Za-z0-9_-] written as %XX.
std::string EncodeName(const std::string& name);

// Does a live process listen on the Unix socket bound at `path`? Asked of the
// kernel's socket table (never by connecting, which would use up a place in
// the listener's backlog). True when it cannot tell.
bool IsListening(const std::string& path);

// The namespace lock: held from construction to destruction (blocking).
// Ok() is false when the folder could not be opened or locked.
class NamespaceLock {
 public:
  NamespaceLock();
  ~NamespaceLock();
  NamespaceLock(const NamespaceLock&) = delete;
  NamespaceLock& operator=(const NamespaceLock&) = delete;
  bool Ok() const { return fd_ >= 0; }
  // Removes the folder when no object is left in it (the message-name
  // registry goes with it). Call after removing an object's entry.
  void RemoveIfEmpty();

 private:
  int fd_ = -1;
  std::string dir_;
};

// One hold on a named object's folder entry: an open file description with a
// shared flock on it. The object lives while any process holds such a lock;
// a file that nobody locks is left over from a dead holder and counts as
// absent. Holds are shared (shared_ptr) by a handle and its views, so the
// file goes only with the last of them.
class ObjectFile {
 public:
  // Opens the live object, or (when none) creates a fresh file and runs
  // `init` on it before any other process can see it. Sets `created`.
  // nullptr and errno when it fails.
  static std::shared_ptr<ObjectFile> CreateOrOpen(const std::string& kind, const std::string& name,
                                                  const std::function<bool(int fd)>& init,
                                                  bool& created);
  // Opens the live object; nullptr and errno (ENOENT when none) otherwise.
  static std::shared_ptr<ObjectFile> Open(const std::string& kind, const std::string& name);
  // Gives up the hold; the last holder of the object removes its file.
  ~ObjectFile();
  ObjectFile(const ObjectFile&) = delete;
  ObjectFile& operator=(const ObjectFile&) = delete;

  int Fd() const { return fd_; }
  const std::string& Name() const { return name_; }

 private:
  ObjectFile(int fd, std::string path, std::string name)
      : fd_(fd), path_(std::move(path)), name_(std::move(name)) {}
  int fd_;
  std::string path_;
  std::string name_;
};

}  // namespace ipc
