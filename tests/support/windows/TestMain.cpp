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
  if (rc == 0 && SetCurrentDirectoryA(root.string().c_str())) fs::remove_all(dir, ec);
  return rc;
}
