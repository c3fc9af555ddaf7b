// Named objects for their owner only, tested with a second local user
// (nobody, started through setpriv; the tests run as root): it can neither
// use our objects nor stand in for them, nor take a namespace's folder name
// first; a group set on purpose lets two users meet, and no one else; a link
// planted in a namespace is never followed; the sweep of dead namespaces
// touches only our own. Every test runs on a /dev/shm of its own (a tmpfs
// in a private mount namespace, which the processes it starts share): what
// it plants in the namespaces' root folder is not swept away meanwhile by
// the processes of other tests, and nothing of the machine's is changed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "IpcTestUtil.h"
#include "win32/windows.h"

namespace {

using ipctest::HelperProcess;
using ipctest::NamespaceObjects;
using ipctest::OtherUser;
using ipctest::Probe;
using Objects = std::vector<std::string>;
using ProbeCases = std::vector<std::pair<std::string, std::string>>;  // item, expected result

// The probe's items and the output it should give for them.
std::vector<std::string> Items(const ProbeCases& cases) {
  std::vector<std::string> items;
  for (const auto& c : cases) items.push_back(c.first);
  return items;
}
std::string Expected(const ProbeCases& cases) {
  std::string out;
  for (const auto& c : cases) out += c.first + " " + c.second + "\n";
  return out;
}

std::string NamespaceFolder() {
  std::string p = ipc::NamespacePath();
  p.pop_back();
  return p;
}
std::string RootFolder() {
  const std::string ns = NamespaceFolder();
  return ns.substr(0, ns.rfind('/'));
}
// The namespaces' root folder, made by us as the first station on a machine
// would make it, before any process of the other user starts (one made by
// nobody would be refused by every other user).
void MakeRoot() {
  if (mkdir(RootFolder().c_str(), 01777) == 0) chmod(RootFolder().c_str(), 01777);
}

gid_t GroupId(const char* name) {
  const group* g = getgrnam(name);
  return g ? g->gr_gid : static_cast<gid_t>(-1);
}
uid_t UserId(const char* name) {
  const passwd* p = getpwnam(name);
  return p ? p->pw_uid : static_cast<uid_t>(-1);
}

struct stat Lstat(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) st.st_mode = 0;
  return st;
}

// Each test has a namespace of its own (the test process's, followed by the
// test's name), and no SVD_IPC_GROUP unless it sets one.
class IpcAccess : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ipctest::PrivateShm()) << "a /dev/shm of the test's own: " << std::strerror(errno);
    saved_ = ipc::NamespaceName();
    UseNamespace("");
    unsetenv("SVD_IPC_GROUP");
    MakeRoot();
  }
  void TearDown() override {
    setenv("SVD_IPC_NAMESPACE", saved_.c_str(), 1);
    unsetenv("SVD_IPC_GROUP");
  }
  void UseNamespace(const std::string& suffix) {
    const std::string ns = saved_ + "_" + testing::UnitTest::GetInstance()->current_test_info()->name() + suffix;
    setenv("SVD_IPC_NAMESPACE", ns.c_str(), 1);
  }
  std::string saved_;
};

// A window of ours on a thread of its own, counting the messages `message`.
std::atomic<int> countedReceived{0};
UINT countedMessage = 0;
LRESULT CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == countedMessage) ++countedReceived;
  return DefWindowProcA(window, message, wParam, lParam);
}
class CountingWindow {
 public:
  explicit CountingWindow(UINT message) {
    countedMessage = message;
    countedReceived = 0;
    static const bool registered = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = CountingProc;
      wc.lpszClassName = "CountingWindow";
      return RegisterClassA(&wc) != 0;
    }();
    (void)registered;
    thread_ = std::thread([this] {
      hwnd_ = CreateWindowExA(0, "CountingWindow", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      created_ = true;
      if (!hwnd_) return;
      MSG msg;
      while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
      DestroyWindow(hwnd_);
    });
    svdtest::WaitFor([this] { return created_.load(); });
  }
  ~CountingWindow() {
    if (hwnd_) PostMessageA(hwnd_, WM_QUIT, 0, 0);
    thread_.join();
  }
  bool Ok() const { return hwnd_ != nullptr; }
  int Received() const { return countedReceived; }

 private:
  std::thread thread_;
  std::atomic<bool> created_{false};
  HWND hwnd_ = nullptr;
};

// Another user finds our shared block, its semaphore, a served pipe and a
// window in our namespace, and can use none of them, nor make objects of its
// own there (the block, a semaphore, a server answering in place of the data
// station's pipe, a window on the message bus).
TEST_F(IpcAccess, AnotherUserCannotReachOurObjects) {
  HANDLE block = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 5389, "SvdSharedMem");
  ASSERT_NE(block, nullptr);
  auto* view = static_cast<char*>(MapViewOfFile(block, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  std::strcpy(view, "ours");
  HANDLE sem = CreateSemaphoreA(nullptr, 1, 1, "SvdSharedMemSem");
  ASSERT_NE(sem, nullptr);
  HelperProcess server(IPC_HELPER, {"pipe-server", "TestPipe", "2", "reply", "2"});
  ASSERT_TRUE(server.Ok());
  const UINT message = RegisterWindowMessageA("SORVEDALE");
  CountingWindow window(message);
  ASSERT_TRUE(window.Ok());
  const Objects before = NamespaceObjects();

  OtherUser nobody;
  const std::string broadcast = "broadcast:" + std::to_string(message);
  const ProbeCases refused = {
      {"mapping:SvdSharedMem", "5"},      {"mapping:Another", "5"},
      {"semaphore:SvdSharedMemSem", "5"}, {"newsemaphore:SvdSharedMemSem", "5"},
      {"pipe:TestPipe", "5"},             {"server:SORVEDALE", "5"},
      {"message:SORVEDALE", "5"},         {"window:Spy", "5"},
      {broadcast, "5"},
  };
  EXPECT_EQ(Probe(Items(refused), &nobody), Expected(refused));
  EXPECT_EQ(window.Received(), 0);
  EXPECT_STREQ(view, "ours");
  EXPECT_EQ(NamespaceObjects(), before);

  // They were there to be had: we reach them.
  const ProbeCases ours = {{"pipe:TestPipe", "ok 01"}, {"mapping:SvdSharedMem", "ok ours"}, {broadcast, "ok"}};
  EXPECT_EQ(Probe(Items(ours)), Expected(ours));
  EXPECT_EQ(window.Received(), 1);

  EXPECT_EQ(server.Stop(), 0);
  UnmapViewOfFile(view);
  CloseHandle(block);
  CloseHandle(sem);
}

// Another user takes the namespace's folder name before the station starts.
// Every call of ours in that namespace is refused, also when the folder was
// made with a group that we ask for too but are no member of.
TEST_F(IpcAccess, FolderMadeFirstByAnotherUserIsRefused) {
  struct Case {
    const char* theirGroup;  // SVD_IPC_GROUP of the other user
    const char* ourGroup;    // and ours
  };
  const ProbeCases refused = {
      {"mapping:SvdSharedMem", "5"}, {"newsemaphore:SvdSharedMemSem", "5"}, {"semaphore:Squat", "5"},
      {"server:SORVEDALE", "5"},     {"pipe:SORVEDALE", "5"},               {"message:SORVEDALE", "5"},
      {"window:Station", "5"},       {"broadcast:49152", "5"},
  };
  int n = 0;
  for (const Case c : {Case{nullptr, nullptr}, Case{"nogroup", "nogroup"}, Case{"nogroup", nullptr}}) {
    const std::string label = std::string(c.theirGroup ? c.theirGroup : "-") + "/" + (c.ourGroup ? c.ourGroup : "-");
    UseNamespace(std::to_string(n++));
    OtherUser nobody;
    if (c.theirGroup) nobody.Env("SVD_IPC_GROUP", c.theirGroup);
    else nobody.Unset("SVD_IPC_GROUP");
    if (c.ourGroup) setenv("SVD_IPC_GROUP", c.ourGroup, 1);
    else unsetenv("SVD_IPC_GROUP");

    HelperProcess squatter(nobody, IPC_HELPER, {"hold-semaphore", "Squat", "1", "1"});
    ASSERT_TRUE(squatter.Ok()) << label;
    EXPECT_EQ(Lstat(NamespaceFolder()).st_uid, UserId("nobody")) << label;
    EXPECT_EQ(Probe(Items(refused)), Expected(refused)) << label;
    EXPECT_EQ(NamespaceObjects(), Objects{"sem.Squat"}) << label;  // nothing of ours got in
    EXPECT_EQ(squatter.Stop(), 0) << label;
  }
}

// What stands in the namespace folder's place, when it is no folder of
// ours that only we can write, is refused and left as it is.
TEST_F(IpcAccess, WhatStandsInPlaceOfTheFolderIsRefused) {
  const std::string folder = NamespaceFolder();
  const std::string elsewhere = svdtest::TestDir() + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  struct Case {
    const char* what;
    mode_t mode;  // a folder of that mode; 0: a link to a folder of ours; 1: a file
  };
  for (const Case c : {Case{"a link to a folder of ours", 0}, Case{"a file", 1},
                       Case{"a folder that others can write", 0777},
                       Case{"a sticky folder that others can write", 01777},
                       Case{"a folder that its group can write, not set up for a group", 0770}}) {
    if (c.mode == 0) {
      ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
    } else if (c.mode == 1) {
      svdtest::WriteFile(folder, "not a folder");
    } else {
      ASSERT_TRUE(mkdir(folder.c_str(), 0700) == 0 && chmod(folder.c_str(), c.mode) == 0);
    }
    const struct stat before = Lstat(folder);

    EXPECT_EQ(Probe({"mapping:Block", "server:SORVEDALE"}), "mapping:Block 5\nserver:SORVEDALE 5\n") << c.what;
    const struct stat after = Lstat(folder);
    EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
    EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
    EXPECT_EQ(NamespaceObjects(), Objects{}) << c.what;
    if (c.mode > 1) rmdir(folder.c_str());
    else unlink(folder.c_str());
  }
}

// The root folder of the namespaces may be written by others only when it is
// sticky (as /tmp), and must belong to root or to us: its owner could move
// any namespace folder in it aside.
TEST_F(IpcAccess, RootFolderOfTheNamespacesIsChecked) {
  const std::string root = RootFolder();
  rmdir(root.c_str());
  ASSERT_EQ(root, "/dev/shm/svd-ipc");
  struct Case {
    const char* what;
    mode_t mode;  // a folder of that mode; 0: none (made by the probe); 1: a link to a sticky folder; 2: a file
    const char* owner;
    const char* expected;
  };
  for (const Case c : {Case{"none yet", 0, "root", "ok"}, Case{"sticky, world-writable", 01777, "root", "ok"},
                       Case{"root's alone", 0755, "root", "ok"}, Case{"world-writable", 0777, "root", "5"},
                       Case{"group-writable", 0775, "root", "5"},
                       Case{"another user's, sticky", 01777, "nobody", "5"},
                       Case{"a link to a sticky folder", 1, "root", "5"}, Case{"a file", 2, "root", "5"}}) {
    if (c.mode == 1) {
      ASSERT_EQ(mkdir("/dev/shm/elsewhere", 01777), 0);
      chmod("/dev/shm/elsewhere", 01777);
      ASSERT_EQ(symlink("/dev/shm/elsewhere", root.c_str()), 0);
    } else if (c.mode == 2) {
      svdtest::WriteFile(root, "");
    } else if (c.mode != 0) {
      ASSERT_TRUE(mkdir(root.c_str(), 0700) == 0 && chmod(root.c_str(), c.mode) == 0 &&
                  chown(root.c_str(), UserId(c.owner), static_cast<gid_t>(-1)) == 0);
    }
    const mode_t savedMask = umask(077);
    EXPECT_EQ(Probe({"mapping:Block"}), std::string("mapping:Block ") + c.expected + "\n") << c.what;
    umask(savedMask);
    if (c.mode == 0) {
      EXPECT_EQ(Lstat(root).st_mode, S_IFDIR | 01777) << c.what;
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    std::filesystem::remove_all("/dev/shm/elsewhere", ec);
  }
}

// The namespaces left by killed processes are cleared by the next process
// that opens a new namespace, but only those of its own user: as root too,
// another user's folder is not touched.
TEST_F(IpcAccess, SweepClearsOnlyOurOwnDeadNamespaces) {
  OtherUser nobody;
  UseNamespace("_theirs");
  const std::string theirs = NamespaceFolder();
  {
    HelperProcess holder(nobody, IPC_HELPER, {"hold-mapping", "Left", "64", "-"});
    ASSERT_TRUE(holder.Ok());
    holder.Kill();
  }
  UseNamespace("_ours");
  const std::string ours = NamespaceFolder();
  {
    HelperProcess holder(IPC_HELPER, {"hold-mapping", "Left", "64", "-"});
    ASSERT_TRUE(holder.Ok());
    holder.Kill();
  }
  ASSERT_TRUE(S_ISREG(Lstat(theirs + "/map.Left").st_mode));
  ASSERT_TRUE(S_ISREG(Lstat(ours + "/map.Left").st_mode));

  UseNamespace("_new");
  EXPECT_EQ(Probe({"mapping:Block"}), "mapping:Block ok\n");
  EXPECT_TRUE(S_ISREG(Lstat(theirs + "/map.Left").st_mode));
  EXPECT_EQ(Lstat(ours).st_mode, 0u);  // gone, folder and all
}

// A group set on purpose (SVD_IPC_GROUP) lets a station and a web server
// that run as two users meet: the other user, a member that asks for the
// same group, reads the block, takes the semaphore, talks on the pipe and
// has its broadcast answered. A user that is no member, or does not ask for
// that group, is refused as any other.
TEST_F(IpcAccess, GroupSetOnPurposeLetsTwoUsersMeet) {
  setenv("SVD_IPC_GROUP", "nogroup", 1);
  HANDLE block = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 5389, "SvdSharedMem");
  ASSERT_NE(block, nullptr);
  auto* view = static_cast<char*>(MapViewOfFile(block, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  std::strcpy(view, "from root");
  HANDLE sem = CreateSemaphoreA(nullptr, 1, 1, "SvdSharedMemSem");
  ASSERT_NE(sem, nullptr);
  HelperProcess server(IPC_HELPER, {"pipe-server", "SORVEDALE", "2", "reply", "2"});
  ASSERT_TRUE(server.Ok());
  HelperProcess station(IPC_HELPER, {"window", "StationWindow", "SORVEDALE"});
  ASSERT_TRUE(station.Ok());
  const std::string broadcast = "broadcast:" + std::to_string(RegisterWindowMessageA("SORVEDALE"));

  {
    OtherUser member;
    member.Env("SVD_IPC_GROUP", "nogroup");
    const ProbeCases met = {{"mapping:SvdSharedMem", "ok from root"},
                            {"semaphore:SvdSharedMemSem", "ok"},
                            {"pipe:SORVEDALE", "ok 01"},
                            {broadcast + ":SvdSharedMem", "ok OK q"},
                            {"mapping:ItsOwn", "ok"}};
    EXPECT_EQ(Probe(Items(met), &member), Expected(met));
    EXPECT_EQ(std::string(view, 5), std::string("\x04OK q", 5));  // the slot the member's broadcast used
  }
  struct Outsider {
    const char* group;       // its group
    const char* askedGroup;  // its SVD_IPC_GROUP
  };
  const ProbeCases refused = {{"mapping:SvdSharedMem", "5"}, {"pipe:SORVEDALE", "5"}, {broadcast, "5"}};
  for (const Outsider o : {Outsider{"daemon", "nogroup"}, Outsider{"nogroup", nullptr}, Outsider{"nogroup", "daemon"}}) {
    OtherUser outsider(o.group);
    if (o.askedGroup) outsider.Env("SVD_IPC_GROUP", o.askedGroup);
    else outsider.Unset("SVD_IPC_GROUP");
    EXPECT_EQ(Probe(Items(refused), &outsider), Expected(refused))
        << o.group << " asking for " << (o.askedGroup ? o.askedGroup : "no group");
  }
  EXPECT_EQ(station.Stop(), 0);
  EXPECT_EQ(server.Stop(), 0);
  UnmapViewOfFile(view);
  CloseHandle(block);
  CloseHandle(sem);
}

// The folder and its objects get their modes whatever the umask: the owner's
// alone, or the group's too where one is set on purpose.
TEST_F(IpcAccess, FolderAndObjectsAreForTheirOwnerWhateverTheUmask) {
  struct Case {
    mode_t umask;
    const char* group;
    mode_t folderMode;
    mode_t objectMode;
  };
  static const bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "ModesWindow";
    return RegisterClassA(&wc) != 0;
  }();
  ASSERT_TRUE(registered);
  int n = 0;
  for (const Case c : {Case{0, nullptr, 0700, 0600}, Case{0, "nogroup", 02770, 0660},
                       Case{077, "nogroup", 02770, 0660}}) {
    UseNamespace(std::to_string(n++));
    if (c.group) setenv("SVD_IPC_GROUP", c.group, 1);
    else unsetenv("SVD_IPC_GROUP");
    const mode_t savedMask = umask(c.umask);
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, "Block");
    HANDLE sem = CreateSemaphoreA(nullptr, 1, 1, "Lock");
    HANDLE pipe = CreateNamedPipeA("\\\\.\\pipe\\Station", PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 0, 0, 0, nullptr);
    HWND window = CreateWindowExA(0, "ModesWindow", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    const UINT message = RegisterWindowMessageA("SORVEDALE");
    umask(savedMask);
    ASSERT_TRUE(mapping && sem && pipe != INVALID_HANDLE_VALUE && window && message) << c.umask;

    const gid_t gid = c.group ? GroupId(c.group) : getegid();
    const struct stat folder = Lstat(NamespaceFolder());
    EXPECT_EQ(folder.st_mode & 07777, c.folderMode) << c.umask;
    EXPECT_EQ(folder.st_gid, gid) << c.umask;
    std::vector<std::string> entries = NamespaceObjects();
    entries.insert(entries.end(), {"atoms", "listeners"});
    EXPECT_EQ(entries.size(), 6u);
    for (const auto& e : entries) {
      const struct stat st = Lstat(NamespaceFolder() + "/" + e);
      EXPECT_EQ(st.st_mode & 07777, c.objectMode) << e << " " << c.umask;
      EXPECT_EQ(st.st_gid, gid) << e << " " << c.umask;
    }
    DestroyWindow(window);
    CloseHandle(pipe);
    CloseHandle(sem);
    CloseHandle(mapping);
    EXPECT_EQ(NamespaceObjects(), Objects{});
  }
}

// A link planted in the namespace under an object's name, or that of the
// listeners' marks (here by a group member, the one other user that can
// write the folder), is neither followed nor replaced: the file it points
// at, which the link's planter holds open and locked so that it looks like a
// live object, stays as it was.
TEST_F(IpcAccess, PlantedLinkIsNotFollowed) {
  setenv("SVD_IPC_GROUP", "nogroup", 1);
  HANDLE keep = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, "Keep");
  ASSERT_NE(keep, nullptr);
  OtherUser member;
  member.Env("SVD_IPC_GROUP", "nogroup");
  const std::string precious(8192, 'p');
  const std::string target = member.Dir() + "/precious";  // ours, which the member may only read
  svdtest::WriteFile(target, precious);
  chmod(target.c_str(), 0644);

  struct Case {
    const char* entry;
    const char* pointsAt;
    std::function<bool()> use;  // true when it got through (and wrote what it could)
  };
  const std::vector<Case> cases = {
      {"map.Block", "precious",
       [] {
         HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, "Block");
         if (!h) return false;
         if (void* v = MapViewOfFile(h, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0)) {
           std::memset(v, 0, 64);
           UnmapViewOfFile(v);
         }
         CloseHandle(h);
         return true;
       }},
      {"sem.Lock", "precious",
       [] {
         HANDLE h = CreateSemaphoreA(nullptr, 1, 1, "Lock");
         if (!h) return false;
         ReleaseSemaphore(h, 1, nullptr);
         WaitForSingleObject(h, 0);
         CloseHandle(h);
         return true;
       }},
      {"pipe.station", "socket",
       [] {
         HANDLE h = OpenNamedPipeClient("\\\\.\\pipe\\station", GENERIC_READ | GENERIC_WRITE);
         if (h == INVALID_HANDLE_VALUE) return false;
         CloseHandle(h);
         return true;
       }},
      {"listeners", "precious",
       [] {
         HANDLE h = CreateNamedPipeA("\\\\.\\pipe\\station", PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 0, 0, 0,
                                     nullptr);
         if (h == INVALID_HANDLE_VALUE) return false;
         CloseHandle(h);
         return true;
       }},
  };
  for (const auto& c : cases) {
    HelperProcess planter(member, IPC_HELPER, {"plant", c.entry, member.Dir() + "/" + c.pointsAt});
    ASSERT_TRUE(planter.Ok()) << c.entry << planter.Child().Stdout();
    SetLastError(0);
    EXPECT_FALSE(c.use()) << c.entry;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.entry;
    EXPECT_TRUE(S_ISLNK(Lstat(NamespaceFolder() + "/" + c.entry).st_mode)) << c.entry;
    EXPECT_EQ(svdtest::ReadFile(target), precious) << c.entry;
    EXPECT_EQ(planter.Stop(), 0) << c.entry;
  }
  CloseHandle(keep);
}

// A process checks the root folder once and keeps it open, but what is put
// in place of the root or of the namespace folder after its first use is
// refused all the same, and the process works again once the folder is
// back as it was.
TEST_F(IpcAccess, WhatReplacesAFolderAfterTheFirstUseIsRefused) {
  const std::string root = RootFolder(), folder = NamespaceFolder();
  const std::string aside = root + ".aside";
  struct Case {
    const char* what;
    bool inRoot;    // the root folder, else the namespace folder
    mode_t mode;    // a folder of that mode; 0: a link to the old folder; 1: a file; 2: the same folder, chmod 0777
    const char* owner;
  };
  for (const Case c : {Case{"root: a folder that others can write", true, 0777, "root"},
                       Case{"root: another user's sticky folder", true, 01777, "nobody"},
                       Case{"root: a link to the old root", true, 0, "root"},
                       Case{"root: a file", true, 1, "root"},
                       Case{"root: the same folder, now world-writable and not sticky", true, 2, "root"},
                       Case{"namespace: another user's folder", false, 0700, "nobody"},
                       Case{"namespace: a link to the old folder", false, 0, "root"},
                       Case{"namespace: the same folder, now world-writable", false, 2, "root"}}) {
    // The first use: the root checked and kept, an object held so that the
    // namespace folder stays.
    HANDLE held = CreateSemaphoreA(nullptr, 1, 1, "Held");
    ASSERT_NE(held, nullptr) << c.what;
    const std::string path = c.inRoot ? root : folder;
    const std::string old = c.inRoot ? aside : root + "/" + "aside-ns";
    const struct stat was = Lstat(path);
    if (c.mode == 2) {
      ASSERT_EQ(chmod(path.c_str(), 0777), 0) << c.what;
    } else {
      ASSERT_EQ(rename(path.c_str(), old.c_str()), 0) << c.what;
      if (c.mode == 0) {
        ASSERT_EQ(symlink(old.c_str(), path.c_str()), 0) << c.what;
      } else if (c.mode == 1) {
        svdtest::WriteFile(path, "not a folder");
      } else {
        ASSERT_TRUE(mkdir(path.c_str(), 0700) == 0 && chmod(path.c_str(), c.mode) == 0 &&
                    chown(path.c_str(), UserId(c.owner), static_cast<gid_t>(-1)) == 0)
            << c.what;
      }
    }

    SetLastError(0);
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, "After"), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.what;
    SetLastError(0);
    EXPECT_EQ(OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, "Held"), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.what;
    EXPECT_EQ(RegisterWindowMessageA("SORVEDALE"), 0u) << c.what;

    // Back as it was: the same process works there again.
    if (c.mode == 2) {
      chmod(path.c_str(), was.st_mode & 07777);
    } else {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
      ASSERT_EQ(rename(old.c_str(), path.c_str()), 0) << c.what;
    }
    HANDLE again = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, "Held");
    EXPECT_NE(again, nullptr) << c.what << ": " << GetLastError();
    if (again) CloseHandle(again);
    CloseHandle(held);
  }
}

}  // namespace
