// The inputs kept for one fuzz target, run through the target's own checks
// in the normal (and the sanitizer) test build: its seeds (FuzzSeeds.<Name>)
// and every input that ever made it fail (FuzzRegressions.<Name>). Each must
// pass without a trap, a crash or a sanitizer report.
//
// Built once per target (see fuzz.cmake), which names the target's entry
// SVD_FUZZ_ONE, its short name SVD_FUZZ_NAME, and its input folders
// SVD_FUZZ_SEEDS ("|"-separated) and, once it has any, SVD_FUZZ_REGRESSIONS.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

int SVD_FUZZ_ONE(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

// Runs the target over each file of the folders, in name order; the number
// of files. A missing folder holds none.
int RunEach(const std::string& folders) {
  std::vector<fs::path> files;
  std::stringstream list(folders);
  for (std::string folder; std::getline(list, folder, '|');) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
      if (e.is_regular_file() && e.path().extension() != ".md") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const std::string bytes = svdtest::ReadFile(file.string());
    SCOPED_TRACE(file.string());
    EXPECT_EQ(SVD_FUZZ_ONE(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  }
  return static_cast<int>(files.size());
}

TEST(FuzzSeeds, SVD_FUZZ_NAME) { EXPECT_GT(RunEach(SVD_FUZZ_SEEDS), 0) << "no seeds in " << SVD_FUZZ_SEEDS; }

#ifdef SVD_FUZZ_REGRESSIONS
TEST(FuzzRegressions, SVD_FUZZ_NAME) { EXPECT_GT(RunEach(SVD_FUZZ_REGRESSIONS), 0); }
#endif

}  // namespace
