// Shared by the IPC tests: the helper process and the namespace folder.
//
// A HelperProcess runs tests/platform/win32/IpcHelper.cpp (or any program
// that writes a ready file and stops on SIGTERM) and waits until it is in
// place. NamespaceObjects lists what is left in the test's IPC namespace.
#pragma once

#include <dirent.h>
#include <signal.h>

#include <algorithm>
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

class HelperProcess {
 public:
  // Starts `program` with "<ready file>" inserted after the first argument
  // when `waitReady`; returns once the ready file exists.
  HelperProcess(const std::string& program, std::vector<std::string> args, bool waitReady = true) {
    static int counter = 0;
    if (waitReady) {
      ready_ = svdtest::TestDir() + "/helper" + std::to_string(counter++) + ".ready";
      args.insert(args.begin() + 1, ready_);
    }
    child_ = std::make_unique<svdtest::Child>(program, args);
    if (waitReady) ok_ = svdtest::WaitFor([&] { return svdtest::FileExists(ready_) || !child_->Running(); }) &&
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
