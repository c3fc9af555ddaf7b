// Every input the fuzzers ever found a fault with, kept in
// tests/fuzz/regressions/, run through the fuzz targets' own checks in the
// normal (and the sanitizer) test build: each must pass without a trap, a
// crash or a sanitizer report.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/TestSupport.h"

int BmpFuzzOne(const uint8_t* data, size_t size);
#ifdef SVD_FUZZ_QUERY
int QueryFuzzOne(const uint8_t* data, size_t size);
#endif

namespace {

namespace fs = std::filesystem;

// Runs `one` over each file of the regression folder; the number of files.
int RunEach(const std::string& folder, int (*one)(const uint8_t*, size_t)) {
  int files = 0;
  for (const auto& e : fs::directory_iterator(fs::path(svdtest::SourceDir()) / "tests/fuzz/regressions" / folder)) {
    if (e.path().extension() == ".md") continue;
    const std::string bytes = svdtest::ReadFile(e.path().string());
    SCOPED_TRACE(e.path().filename().string());
    EXPECT_EQ(one(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    ++files;
  }
  return files;
}

TEST(FuzzRegressions, Bmp) { EXPECT_GT(RunEach("bmp", BmpFuzzOne), 0); }

#ifdef SVD_FUZZ_QUERY
TEST(FuzzRegressions, Query) { EXPECT_GT(RunEach("query", QueryFuzzOne), 0); }
#endif

}  // namespace
