// What killed processes leave in the IPC namespaces is cleared, and nothing
// that lives is, whatever network namespace each process runs in (web
// servers run in one of their own; so do containers): a sweep, a second
// server of a pipe's name and a sender refused by a window being made judge
// a socket by its listener's mark, not by the socket table of their own
// network namespace. A sweep that comes to a folder just removed by its
// last holder leaves the folder made again under the same name alone, and
// the unfinished folder of a process killed while making one is no obstacle
// to a later process with the same process id.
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
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "IpcTestUtil.h"
#include "win32/windows.h"

namespace {

using ipctest::HelperProcess;
using ipctest::HelperStart;
using ipctest::NamespaceObjects;
using ipctest::Probe;
using ipctest::ProbeVia;
using Objects = std::vector<std::string>;
using Launcher = std::vector<std::string>;

const Launcher OurNetwork{};

std::string NamespaceFolder() {
  std::string p = ipc::NamespacePath();
  p.pop_back();
  return p;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Does the process wait for a flock that another holds? (/proc/locks shows
// a waiter as "N: -> FLOCK ADVISORY WRITE <pid> ...".)
bool WaitsForALock(int pid) {
  const std::string locks = svdtest::ReadFile("/proc/locks");
  const std::string mark = " -> FLOCK  ADVISORY  WRITE " + std::to_string(pid) + " ";
  return locks.find(mark) != std::string::npos;
}

// Options of a helper that the preload stops where the switch `name` tells.
svdtest::Child::Options StoppedAt(const std::string& name, const std::string& value) {
  svdtest::Child::Options o;
  o.env[name] = value;
  svdtest::Preload(o, IPC_STOP_SHIM);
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

struct NetworkCase {
  const char* what;
  Launcher first;   // where the servers (or the window) run
  Launcher second;  // where the process that judges them runs
};
const NetworkCase NetworkCases[] = {
    {"one network namespace", OurNetwork, OurNetwork},
    {"the second process in another", OurNetwork, ipctest::OwnNetwork()},
    {"the first processes in another", ipctest::OwnNetwork(), OurNetwork},
};

// A new namespace sweeps the others: the pipe and the window of a killed
// station go, folder and all, and those of a live one stay and answer.
TEST_F(IpcSweep, SweepClearsDeadSocketsAndKeepsLiveOnesInAnyNetworkNamespace) {
  int n = 0;
  for (const NetworkCase& c : NetworkCases) {
    const std::string tag = std::to_string(n++);
    const HelperStart servers{c.first, {}, true};
    UseNamespace("live" + tag);
    HelperProcess pipe(servers, IPC_HELPER, {"pipe-server", "TestPipe", "1", "reply", "2"});
    HelperProcess window(servers, IPC_HELPER, {"window", "StationWindow", "SORVEDALE"});
    ASSERT_TRUE(pipe.Ok() && window.Ok()) << c.what;
    const Objects live = NamespaceObjects();
    ASSERT_EQ(live.size(), 2u) << c.what;
    UseNamespace("dead" + tag);
    const std::string dead = NamespaceFolder();
    {
      HelperProcess deadPipe(servers, IPC_HELPER, {"pipe-server", "TestPipe", "1", "reply", "2"});
      HelperProcess deadWindow(servers, IPC_HELPER, {"window", "StationWindow", "SORVEDALE"});
      ASSERT_TRUE(deadPipe.Ok() && deadWindow.Ok()) << c.what;
      deadPipe.Kill();
      deadWindow.Kill();
    }
    ASSERT_EQ(NamespaceObjects().size(), 2u) << c.what;

    UseNamespace("new" + tag);
    EXPECT_EQ(ProbeVia(c.second, {"mapping:Block"}), "mapping:Block ok\n") << c.what;
    EXPECT_FALSE(Exists(dead)) << c.what;

    UseNamespace("live" + tag);
    EXPECT_EQ(NamespaceObjects(), live) << c.what;
    const std::string broadcast = "broadcast:" + std::to_string(RegisterWindowMessageA("SORVEDALE")) + ":Slots";
    EXPECT_EQ(Probe({"pipe:TestPipe", broadcast}), "pipe:TestPipe ok 01\n" + broadcast + " ok OK q\n") << c.what;
    EXPECT_EQ(pipe.Stop(), 0) << c.what;
    EXPECT_EQ(window.Stop(), 0) << c.what;
    EXPECT_EQ(NamespaceObjects(), Objects{}) << c.what;
  }
}

// A second server of a pipe's name is refused while the first lives, and
// the first keeps serving; once the first is killed, its name is taken over.
TEST_F(IpcSweep, LivePipeIsNotTakenOverFromAnyNetworkNamespace) {
  int n = 0;
  for (const NetworkCase& c : NetworkCases) {
    UseNamespace(std::to_string(n++));
    HelperProcess first(HelperStart{c.first, {}, true}, IPC_HELPER, {"pipe-server", "TestPipe", "1", "reply", "2"});
    ASSERT_TRUE(first.Ok()) << c.what;
    EXPECT_EQ(ProbeVia(c.second, {"server:TestPipe"}), "server:TestPipe 5\n") << c.what;
    EXPECT_EQ(Probe({"pipe:TestPipe"}), "pipe:TestPipe ok 01\n") << c.what;
    first.Kill();
    EXPECT_EQ(ProbeVia(c.second, {"server:TestPipe"}), "server:TestPipe ok\n") << c.what;
    EXPECT_EQ(NamespaceObjects(), Objects{}) << c.what;
  }
}

// A broadcast that comes to a window whose socket is bound but not yet
// listening is refused, and looks again under the namespace lock, which the
// window's process holds until its socket listens. The window stays, and
// the next broadcast reaches it.
TEST_F(IpcSweep, SenderRefusedByAWindowBeingMadeKeepsItInAnyNetworkNamespace) {
  int n = 0;
  for (const NetworkCase& c : NetworkCases) {
    UseNamespace(std::to_string(n++));
    const std::string message = std::to_string(RegisterWindowMessageA("SORVEDALE"));
    HelperProcess window(HelperStart{c.first, StoppedAt("SVD_STOP_BEFORE_LISTEN", "1"), false}, IPC_HELPER,
                         {"window", "StationWindow", "SORVEDALE"});
    ASSERT_TRUE(svdtest::WaitStopped(window.Child())) << c.what;

    const auto sender = ipctest::StartVia(c.second, IPC_HELPER, {"probe", "broadcast:" + message});
    ASSERT_TRUE(svdtest::WaitFor([&] { return WaitsForALock(sender->Pid()) || !sender->Running(); }) &&
                sender->Running())
        << c.what;
    window.Child().Signal(SIGCONT);
    ASSERT_TRUE(window.WaitReady()) << c.what;
    EXPECT_EQ(sender->Wait(), 0) << c.what;
    EXPECT_EQ(sender->Stdout(), "broadcast:" + message + " ok\n") << c.what;

    EXPECT_EQ(NamespaceObjects().size(), 1u) << c.what;
    const std::string broadcast = "broadcast:" + message + ":Slots";
    EXPECT_EQ(Probe({broadcast}), broadcast + " ok OK q\n") << c.what;
    EXPECT_EQ(window.Stop(), 0) << c.what;
    EXPECT_EQ(NamespaceObjects(), Objects{}) << c.what;
  }
}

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
  ASSERT_TRUE(svdtest::WaitStopped(sweeper));  // the old folder open, not yet locked

  UseNamespace("station");
  EXPECT_EQ(old->Stop(), 0);
  old.reset();
  ASSERT_FALSE(Exists(folder));
  HelperProcess station(HelperStart{{}, StoppedAt("SVD_STOP_BEFORE_OPEN_ENTRY", "map.SvdSharedMem"), false},
                        IPC_HELPER, {"hold-mapping", "SvdSharedMem", "5389", "-"});
  ASSERT_TRUE(svdtest::WaitStopped(station.Child()));  // the new folder made and locked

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

// The parent process id of a process (0 when gone).
int ParentOf(int pid) {
  const std::string stat = svdtest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos ? 0 : std::atoi(stat.c_str() + close + 4);
}

// A child process of `pid` (0 when there is none yet).
int ChildOf(int pid) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") == std::string::npos && ParentOf(std::stoi(name)) == pid)
      return std::stoi(name);
  }
  return 0;
}

// A process killed while it makes a namespace folder leaves the folder it
// was making under a name of its own, made of its process id. A later
// process of the same id (each here the first child of the first process of
// a pid namespace of its own, as in containers that share /dev/shm) makes
// its namespace all the same.
TEST_F(IpcSweep, UnfinishedFolderOfAKilledProcessWithTheSameIdIsNoObstacle) {
  UseNamespace("made");
  const std::string root = NamespaceFolder().substr(0, NamespaceFolder().rfind('/'));
  // The namespace's first process ignores the signals of its own members,
  // its own SIGSTOP too, so the helper runs as its child.
  const Launcher ownPids{"/usr/bin/unshare", "--pid", "--fork", "/bin/sh", "-c", "\"$0\" \"$@\" & wait"};
  const auto killed = ipctest::StartVia(ownPids, IPC_HELPER, {"probe", "mapping:Block"},
                                        StoppedAt("SVD_STOP_BEFORE_FOLDER_LOCK", ".new."));
  int maker = 0;
  ASSERT_TRUE(svdtest::WaitFor([&] {
    maker = ChildOf(ChildOf(killed->Pid()));
    return (maker != 0 && svdtest::ProcessState(maker) == 'T') || !killed->Running();
  }));
  kill(maker, SIGKILL);
  killed->Wait();
  std::vector<std::string> unfinished;
  for (const auto& e : std::filesystem::directory_iterator(root))
    unfinished.push_back(e.path().filename().string());
  ASSERT_EQ(unfinished, std::vector<std::string>{".new.2.0"});

  EXPECT_EQ(ProbeVia(ownPids, {"mapping:Block"}), "mapping:Block ok\n");
  EXPECT_FALSE(Exists(root + "/.new.2.0"));  // cleared by that process's sweep
}

}  // namespace
