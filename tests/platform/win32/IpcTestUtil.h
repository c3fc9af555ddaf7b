// Shared by the IPC tests: the helper process, a second local user and the
// namespace folder.
//
// A HelperProcess runs tests/platform/win32/IpcHelper.cpp (or any program
// that writes a ready file and stops on SIGTERM) and waits until it is in
// place, as this test's user or as an OtherUser. NamespaceObjects lists what
// is left in the test's IPC namespace.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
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
// name registry, lives as long as the namespace and is not one).
inline std::vector<std::string> NamespaceObjects() {
  std::vector<std::string> names;
  if (DIR* d = opendir(ipc::NamespacePath().c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != ".." && n != "atoms") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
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

class HelperProcess {
 public:
  // Starts `program` with "<ready file>" inserted after the first argument
  // when `waitReady`; returns once the ready file exists.
  HelperProcess(const std::string& program, std::vector<std::string> args, bool waitReady = true)
      : HelperProcess(nullptr, program, std::move(args), waitReady) {}
  // The same, as another user.
  HelperProcess(const OtherUser& user, const std::string& program, std::vector<std::string> args)
      : HelperProcess(&user, program, std::move(args), true) {}

 private:
  HelperProcess(const OtherUser* user, const std::string& program, std::vector<std::string> args,
                bool waitReady) {
    static int counter = 0;
    if (waitReady) {
      ready_ = (user ? user->Dir() : svdtest::TestDir()) + "/helper" + std::to_string(counter++) + ".ready";
      args.insert(args.begin() + 1, ready_);
    }
    if (user) child_ = std::make_unique<svdtest::Child>(OtherUser::Setpriv, user->Args(program, args), user->Options());
    else child_ = std::make_unique<svdtest::Child>(program, args);
    if (waitReady) ok_ = svdtest::WaitFor([&] { return svdtest::FileExists(ready_) || !child_->Running(); }) &&
                         svdtest::FileExists(ready_);
  }

 public:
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
