// Shared by the IPC tests: the helper process, a second local user and the
// namespace folder.
//
// A HelperProcess runs tests/platform/win32/IpcHelper.cpp (or any program
// that writes a ready file and stops on SIGTERM) and waits until it is in
// place, as this test's user or as an OtherUser, or through a launcher (such
// as unshare, for a network namespace of its own). NamespaceObjects lists
// what is left in the test's IPC namespace; PrivateShm gives the test a
// /dev/shm of its own.
#pragma once

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "win32/ipcnamespace.h"

namespace ipctest {

// The named objects left in this test's namespace ("atoms", the message
// name registry, and "listeners", the marks of the live sockets, live as
// long as the namespace and are none).
inline std::vector<std::string> NamespaceObjects() {
  std::vector<std::string> names;
  if (DIR* d = opendir(ipc::NamespacePath().c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != ".." && n != "atoms" && n != "listeners") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// This process gets a /dev/shm of its own (the children it starts share
// it), so that what a test leaves in the namespaces' root folder, or the
// sweeps it starts, meet no other test's. False when the system does not
// allow it (it needs CAP_SYS_ADMIN).
inline bool PrivateShm() {
  return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("svd-test", "/dev/shm", "tmpfs", 0, "mode=1777") == 0;
}

// A second local user: `nobody` (the tests run as root in CI), in the group
// given and no other, started through setpriv. Its processes get the
// environment of the test, changed by `Env` and `Unset`, and work in a folder
// of their own under /tmp that they may write (the test's folder and the
// build folders are not theirs). The folder goes with the object.
class OtherUser {
 public:
  explicit OtherUser(std::string group = "nogroup") : group_(std::move(group)) {
    std::string templ = "/tmp/svd-other.XXXXXX";
    if (mkdtemp(templ.data())) {
      dir_ = templ;
      chmod(dir_.c_str(), 0777);
    }
  }
  ~OtherUser() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;

  const std::string& Dir() const { return dir_; }
  OtherUser& Env(const std::string& name, const std::string& value) {
    options_.env[name] = value;
    return *this;
  }
  OtherUser& Unset(const std::string& name) {
    options_.unsetEnv.push_back(name);
    return *this;
  }
  // The command line (after the program setpriv) that runs `program args`.
  std::vector<std::string> Args(const std::string& program, const std::vector<std::string>& args) const {
    std::vector<std::string> all{"--reuid=nobody", "--regid=" + group_, "--clear-groups", program};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  svdtest::Child::Options Options() const {
    svdtest::Child::Options o = options_;
    o.workDir = dir_;
    return o;
  }
  static constexpr const char* Setpriv = "/usr/bin/setpriv";

 private:
  std::string group_;
  std::string dir_;
  svdtest::Child::Options options_;
};

// Runs the helper's probe (see IpcHelper.cpp) as this test's user, or as
// `user`; its output.
inline std::string Probe(const std::vector<std::string>& items, const OtherUser* user = nullptr) {
  std::vector<std::string> args{"probe"};
  args.insert(args.end(), items.begin(), items.end());
  const svdtest::RunResult r = user ? svdtest::Run(OtherUser::Setpriv, user->Args(IPC_HELPER, args), user->Options())
                                    : svdtest::Run(IPC_HELPER, args);
  return r.out + r.err;
}

// The same through a launcher (its program and its arguments).
inline std::string ProbeVia(const std::vector<std::string>& launcher, const std::vector<std::string>& items) {
  if (launcher.empty()) return Probe(items);
  std::vector<std::string> args(launcher.begin() + 1, launcher.end());
  args.insert(args.end(), {IPC_HELPER, "probe"});
  args.insert(args.end(), items.begin(), items.end());
  const svdtest::RunResult r = svdtest::Run(launcher[0], args);
  return r.out + r.err;
}

// How a helper is started: through a launcher (its program and the
// arguments before the helper's own), with these options, and whether it is
// waited for until its ready file is there.
struct HelperStart {
  std::vector<std::string> launcher;
  svdtest::Child::Options options;
  bool waitReady = true;
};

// The launcher that runs a program in a network namespace of its own.
inline std::vector<std::string> OwnNetwork() { return {"/usr/bin/unshare", "--net"}; }

// `program args` started through `launcher` (none: directly).
inline std::unique_ptr<svdtest::Child> StartVia(const std::vector<std::string>& launcher, const std::string& program,
                                                const std::vector<std::string>& args,
                                                const svdtest::Child::Options& options = {}) {
  if (launcher.empty()) return std::make_unique<svdtest::Child>(program, args, options);
  std::vector<std::string> all(launcher.begin() + 1, launcher.end());
  all.push_back(program);
  all.insert(all.end(), args.begin(), args.end());
  return std::make_unique<svdtest::Child>(launcher[0], all, options);
}

class HelperProcess {
 public:
  // Starts `program` with "<ready file>" inserted after the first argument
  // when `waitReady`; returns once the ready file exists.
  HelperProcess(const std::string& program, std::vector<std::string> args, bool waitReady = true)
      : HelperProcess(nullptr, program, std::move(args), waitReady) {}
  // The same, as another user.
  HelperProcess(const OtherUser& user, const std::string& program, std::vector<std::string> args)
      : HelperProcess(&user, program, std::move(args), true) {}
  // The same, started as `start` tells; with start.waitReady false, the
  // ready file is only waited for by WaitReady.
  HelperProcess(const HelperStart& start, const std::string& program, std::vector<std::string> args) {
    ready_ = NextReadyFile(svdtest::TestDir());
    args.insert(args.begin() + 1, ready_);
    child_ = StartVia(start.launcher, program, args, start.options);
    if (start.waitReady) ok_ = WaitReady();
  }

 private:
  static std::string NextReadyFile(const std::string& dir) {
    static int counter = 0;
    return dir + "/helper" + std::to_string(counter++) + ".ready";
  }
  HelperProcess(const OtherUser* user, const std::string& program, std::vector<std::string> args,
                bool waitReady) {
    if (waitReady) {
      ready_ = NextReadyFile(user ? user->Dir() : svdtest::TestDir());
      args.insert(args.begin() + 1, ready_);
    }
    if (user) child_ = std::make_unique<svdtest::Child>(OtherUser::Setpriv, user->Args(program, args), user->Options());
    else child_ = std::make_unique<svdtest::Child>(program, args);
    if (waitReady) ok_ = WaitReady();
  }

 public:
  // Waits until the ready file is there, or the process ended; whether it is.
  bool WaitReady() {
    return svdtest::WaitFor([&] { return svdtest::FileExists(ready_) || !child_->Running(); }) &&
           svdtest::FileExists(ready_);
  }
  bool Ok() const { return ok_; }
  svdtest::Child& Child() { return *child_; }
  // SIGTERM and the exit code.
  int Stop() {
    child_->Signal(SIGTERM);
    return child_->Wait();
  }
  int Kill() {
    child_->Signal(SIGKILL);
    return child_->Wait();
  }

 private:
  std::string ready_;
  std::unique_ptr<svdtest::Child> child_;
  bool ok_ = true;
};

}  // namespace ipctest
