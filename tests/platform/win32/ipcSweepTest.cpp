// What killed processes leave in the IPC namespaces is cleared, and nothing
// that lives is: a sweep that comes to a folder just removed by its last
// holder leaves the folder made again under the same name alone.
//
// Processes are held at the point that matters by the IpcStopShim preload
// (they stop themselves with SIGSTOP there). Every test runs on a /dev/shm
// of its own, so no other test's sweep meets its namespaces.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "IpcTestUtil.h"
#include "win32/windows.h"

namespace {

using ipctest::HelperProcess;
using ipctest::HelperStart;
using ipctest::NamespaceObjects;
using Objects = std::vector<std::string>;

std::string NamespaceFolder() {
  std::string p = ipc::NamespacePath();
  p.pop_back();
  return p;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The state letter of a process in /proc ('T' when stopped), 0 when gone.
char ProcessState(int pid) {
  const std::string stat = svdtest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

bool Stopped(svdtest::Child& child) {
  return svdtest::WaitFor([&] { return ProcessState(child.Pid()) == 'T' || !child.Running(); }) &&
         ProcessState(child.Pid()) == 'T';
}

// Options of a helper that the preload stops where the switch `name` tells.
svdtest::Child::Options StoppedAt(const std::string& name, const std::string& value) {
  svdtest::Child::Options o;
  o.env[name] = value;
  o.env["LD_PRELOAD"] = IPC_STOP_SHIM;
  const char* asan = std::getenv("ASAN_OPTIONS");
  o.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
  return o;
}

// Each test has namespaces of its own (the test process's, followed by a
// suffix; short, as socket paths are) on a /dev/shm of its own.
class IpcSweep : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ipctest::PrivateShm()) << "a /dev/shm of the test's own: " << std::strerror(errno);
    saved_ = ipc::NamespaceName();
  }
  void TearDown() override { setenv("SVD_IPC_NAMESPACE", saved_.c_str(), 1); }
  void UseNamespace(const std::string& suffix) {
    setenv("SVD_IPC_NAMESPACE", (saved_ + "_" + suffix).c_str(), 1);
  }
  std::string saved_;
};

// A station stops, and its last close removes the namespace folder; a new
// station makes it again at once and is about to create its block in it.
// Meanwhile a sweep (from a process that opens a namespace of its own) had
// opened the old folder before it was removed, and locks it only now: it
// finds it empty, and must not take the new folder of the same name away
// from under the new station.
TEST_F(IpcSweep, SweepLeavesAFolderMadeAgainUnderTheSameName) {
  UseNamespace("station");
  const std::string folder = NamespaceFolder();
  const std::string folderName = folder.substr(folder.rfind('/') + 1);
  auto old = std::make_unique<HelperProcess>(IPC_HELPER, std::vector<std::string>{"hold-mapping", "Old", "64", "-"});
  ASSERT_TRUE(old->Ok());

  UseNamespace("sweeper");
  svdtest::Child sweeper(IPC_HELPER, {"probe", "mapping:Block"}, StoppedAt("SVD_STOP_BEFORE_SWEEP_LOCK", folderName));
  ASSERT_TRUE(Stopped(sweeper));  // the old folder open, not yet locked

  UseNamespace("station");
  EXPECT_EQ(old->Stop(), 0);
  old.reset();
  ASSERT_FALSE(Exists(folder));
  HelperProcess station(HelperStart{{}, StoppedAt("SVD_STOP_BEFORE_OPEN_ENTRY", "map.SvdSharedMem"), false},
                        IPC_HELPER, {"hold-mapping", "SvdSharedMem", "5389", "-"});
  ASSERT_TRUE(Stopped(station.Child()));  // the new folder made and locked

  sweeper.Signal(SIGCONT);
  EXPECT_EQ(sweeper.Wait(), 0);
  EXPECT_EQ(sweeper.Stdout(), "mapping:Block ok\n");
  EXPECT_TRUE(Exists(folder));

  station.Child().Signal(SIGCONT);
  EXPECT_TRUE(station.WaitReady()) << station.Child().Stdout();
  EXPECT_EQ(station.Child().Stdout(), "created\n");
  EXPECT_EQ(NamespaceObjects(), Objects{"map.SvdSharedMem"});
  EXPECT_EQ(station.Stop(), 0);
  EXPECT_FALSE(Exists(folder));
}

}  // namespace
