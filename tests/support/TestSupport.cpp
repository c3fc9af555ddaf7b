// The test helpers of TestSupport.h that read alike on POSIX and Windows;
// what starts and ends a child, and the few names that differ, are in the
// platform's own file (posix/ or windows/TestSupport.cpp).
#include "support/TestSupport.h"

#include "support/TestPlatform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace svdtest {

std::string BuildDir() { return SVD_BUILD_DIR; }
std::string SourceDir() { return SVD_SOURCE_DIR; }
std::string TestDataDir() { return SVD_TESTDATA_DIR; }
// Without SVD_TEST_DIR the current folder "." stands in, so the paths TestDirFile builds stay
// relative to wherever the process runs.
std::string TestDir() {
  const char* d = std::getenv("SVD_TEST_DIR");
  return d ? d : ".";
}

std::string TestDirFile(const std::string& name) { return TestDir() + PathDelimiter() + name; }

// Binary mode keeps "\r\n" as written, which the INI comparisons rely on; a file that cannot be
// opened yields no characters, so the result is an empty string rather than an error.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Truncation replaces any earlier content; a file that cannot be opened or written throws, so a
// test never goes on with a stale file.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  if (!f) throw std::runtime_error("cannot write " + path);
}

ChildFiles NewChildFiles(const std::string& stdinText) {
  // One counter for the whole process, so with process id 4242 the third call tags its files
  // "4242_2" and no two children share a file.
  static std::atomic<int> counter{0};
  const std::string tag = std::to_string(CurrentProcessId()) + "_" + std::to_string(counter++);
  ChildFiles files{TestDirFile(".child_in_" + tag), TestDirFile(".child_out_" + tag), TestDirFile(".child_err_" + tag)};
  // The input file must exist before the child starts, since the platform code opens it as the
  // child's standard input.
  WriteFile(files.in, stdinText);
  return files;
}

Child::Child(const std::string& program, const std::vector<std::string>& args)
    : Child(program, args, Options{}) {}

std::string Child::Stdout() const { return ReadFile(outPath_); }
std::string Child::Stderr() const { return ReadFile(errPath_); }

RunResult Run(const std::string& program, const std::vector<std::string>& args, const Child::Options& options) {
  Child::Options o = options;
  // Forced on so the result's err holds the child's standard error; without it the child would
  // write to the test's own stream.
  o.captureStderr = true;
  Child c(program, args, o);
  // Waiting first makes the output files complete before they are read.
  int code = c.Wait();
  return RunResult{code, c.Stdout(), c.Stderr()};
}

Station::Station(std::vector<std::string> args, bool expectReady) {
  static std::atomic<int> counter{0};
  const std::string ready =
      TestDirFile("station_ready_" + std::to_string(CurrentProcessId()) + "_" + std::to_string(counter++));
  args.insert(args.end(), {"--ready-file", ready});
  Child::Options options;
  options.captureStderr = true;
  child_ = std::make_unique<Child>(BuildDir() + "/svdstation", args, options);
  // The wait also ends when the child exits, as a station refusing its options does; the second
  // FileExists then tells readiness from an early end, so ready_ is true only when the file
  // appeared.
  ready_ = WaitFor([&] { return FileExists(ready) || !child_->Running(); }) && FileExists(ready);
  if (expectReady) {
    // On failure the station's captured standard error is printed beside the check.
    EXPECT_TRUE(ready_) << child_->Stderr();
  }
}

Station::~Station() {
  // Only a still running station is signalled, so an earlier Stop is not repeated.
  if (child_->Running()) Stop();
}

// On Windows a station ended this way leaves its named objects to the
// system, which closes them with the process.
int Station::Stop(int sig) {
  child_->Signal(sig);
  // The exit code, or 128 + the signal when it killed the child: 15 gives 143 unless the station
  // handles it.
  return child_->Wait();
}

bool WaitFor(const std::function<bool()>& pred, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // Polls every 10 milliseconds; the check after the loop gives the predicate one last chance once
  // time is up, so with ms 0 it still runs once.
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

}  // namespace svdtest
