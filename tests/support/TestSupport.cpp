#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace svdtest {

std::string BuildDir() { return SVD_BUILD_DIR; }
std::string SourceDir() { return SVD_SOURCE_DIR; }
std::string TestDataDir() { return SVD_TESTDATA_DIR; }
std::string TestDir() {
  const char* d = std::getenv("SVD_TEST_DIR");
  return d ? d : ".";
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  if (!f) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string ProfileName(const std::string& name) { return name; }

std::string ProgramFile() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

Child::Child(const std::string& program, const std::vector<std::string>& args)
    : Child(program, args, Options{}) {}

Child::Child(const std::string& program, const std::vector<std::string>& args, const Options& options) {
  static std::atomic<int> counter{0};
  const std::string tag = std::to_string(getpid()) + "_" + std::to_string(counter++);
  outPath_ = TestDir() + "/.child_out_" + tag;
  errPath_ = TestDir() + "/.child_err_" + tag;
  std::string inPath = TestDir() + "/.child_in_" + tag;
  WriteFile(inPath, options.stdinText);

  std::map<std::string, std::string> env;
  if (!options.clearEnv)
    for (char** e = environ; *e; ++e) {
      const char* eq = std::strchr(*e, '=');
      if (eq) env[std::string(static_cast<const char*>(*e), eq)] = eq + 1;
    }
  for (const auto& name : options.unsetEnv) env.erase(name);
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (options.captureStderr)
    posix_spawn_file_actions_addopen(&fa, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!options.workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.workDir.c_str());
  int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  unlink(inPath.c_str());
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
}

Child::~Child() {
  if (Running()) {
    kill(pid_, SIGKILL);
    Wait();
  }
  unlink(outPath_.c_str());
  unlink(errPath_.c_str());
}

int Child::Wait() {
  if (status_ >= 0) return status_;
  int st = 0;
  while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
  }
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return status_;
}

bool Child::Running() {
  if (status_ >= 0) return false;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == 0) return true;
  if (r == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return false;
}

void Child::Signal(int sig) {
  if (status_ < 0) kill(pid_, sig);
}

std::string Child::Stdout() const { return ReadFile(outPath_); }
std::string Child::Stderr() const { return ReadFile(errPath_); }

RunResult Run(const std::string& program, const std::vector<std::string>& args, const Child::Options& options) {
  Child::Options o = options;
  o.captureStderr = true;
  Child c(program, args, o);
  int code = c.Wait();
  return RunResult{code, c.Stdout(), c.Stderr()};
}

Station::Station(std::vector<std::string> args, bool expectReady) {
  static std::atomic<int> counter{0};
  const std::string ready = TestDir() + "/station_ready_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  args.insert(args.end(), {"--ready-file", ready});
  Child::Options options;
  options.captureStderr = true;
  child_ = std::make_unique<Child>(BuildDir() + "/svdstation", args, options);
  ready_ = WaitFor([&] { return FileExists(ready) || !child_->Running(); }) && FileExists(ready);
  if (expectReady) {
    EXPECT_TRUE(ready_) << child_->Stderr();
  }
}

Station::~Station() {
  if (child_->Running()) Stop();
}

int Station::Stop(int sig) {
  child_->Signal(sig);
  return child_->Wait();
}

bool WaitFor(const std::function<bool()>& pred, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

}  // namespace svdtest
