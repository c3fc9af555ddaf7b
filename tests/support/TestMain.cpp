// Test main: every test process runs in a fresh folder of its own, with an
// IPC namespace of its own, so tests run in parallel without meeting. The
// folder is removed afterwards when every test passed, and kept for a look
// when one failed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  namespace fs = std::filesystem;
  const char* base = std::getenv("SVD_TEST_TMP");
  fs::path root = base ? fs::path(base) : fs::path(SVD_BUILD_DIR) / "testtmp";
  fs::create_directories(root);
  std::string templ = (root / "t.XXXXXX").string();
  if (!mkdtemp(templ.data())) {
    perror("mkdtemp");
    return 2;
  }
  const std::string dir = fs::canonical(templ).string();
  if (chdir(dir.c_str()) != 0) return 2;
  setenv("SVD_TEST_DIR", dir.c_str(), 1);
  const std::string ns = "t" + fs::path(dir).filename().string().substr(2) + "_" + std::to_string(getpid());
  setenv("SVD_IPC_NAMESPACE", ns.c_str(), 1);
  int rc = RUN_ALL_TESTS();
  if (rc == 0) {
    if (chdir(root.c_str()) == 0) {
      std::error_code ec;
      fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
      for (auto& e : fs::recursive_directory_iterator(dir, ec))
        if (e.is_directory(ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
      fs::remove_all(dir, ec);
    }
  }
  return rc;
}
