// Test main of the Windows build: as on POSIX, every test process runs in a
// fresh folder of its own, removed afterwards when every test passed. Named
// objects (pipes, mappings, semaphores, windows) are the system's own and
// cannot be put into a namespace of their own: the tests that meet them are
// run one at a time (a CTest resource lock, see cmake/windows-tests.cmake).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace {

// Removes `dir` and what it holds, in one pass. A file that is still open
// (a page file's reservation handle is closed only at the process's exit)
// keeps its name under Wine until it is closed, and so its folder stays.
// (std::filesystem::remove_all of mingw's run-time never returns on such a
// folder under Wine.)
void RemoveTree(const std::string& dir) {
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = entry.cFileName;
      if (name == "." || name == "..") continue;
      const std::string path = dir + "\\" + name;
      const bool folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (folder && !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        RemoveTree(path);
      } else if (folder) {
        RemoveDirectoryA(path.c_str());
      } else {
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryA(dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  namespace fs = std::filesystem;
  const char* base = std::getenv("SVD_TEST_TMP");
  fs::path root = base ? fs::path(base) : fs::path(SVD_BUILD_DIR) / "testtmp";
  std::error_code ec;
  fs::create_directories(root, ec);
  root = fs::absolute(root, ec);
  std::mt19937 random(GetCurrentProcessId() ^ GetTickCount());
  std::string dir;
  for (int tries = 0; tries < 100 && dir.empty(); ++tries) {
    char name[16];
    std::snprintf(name, sizeof name, "t.%06x", static_cast<unsigned>(random() & 0xFFFFFF));
    const std::string candidate = (root / name).string();
    if (CreateDirectoryA(candidate.c_str(), nullptr)) dir = candidate;
  }
  if (dir.empty() || !SetCurrentDirectoryA(dir.c_str())) {
    std::fprintf(stderr, "cannot make a test folder in %s\n", root.string().c_str());
    return 2;
  }
  // _putenv_s changes the C run-time's copy and the process environment.
  _putenv_s("SVD_TEST_DIR", dir.c_str());
  int rc = RUN_ALL_TESTS();
  if (rc == 0 && SetCurrentDirectoryA(root.string().c_str())) RemoveTree(dir);
  return rc;
}
