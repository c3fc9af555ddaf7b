// The test helpers of TestSupport.h on POSIX: child processes through
// posix_spawn, with standard input and output in files of the test's folder.
#include "support/TestSupport.h"

#include "support/TestPlatform.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

// The parent's environment, copied into the child's unless clearEnv is set.
extern char** environ;

namespace svdtest {

int CurrentProcessId() { return getpid(); }
char PathDelimiter() { return '/'; }

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// On POSIX the name needs no folder part, so it is returned unchanged.
std::string ProfileName(const std::string& name) { return name; }

std::string ProgramFile() {
  char path[4096];
  // readlink writes no terminating zero, so the string is built from the returned length; a
  // failure gives an empty path.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

Child::Child(const std::string& program, const std::vector<std::string>& args, const Options& options) {
  const ChildFiles files = NewChildFiles(options.stdinText);
  outPath_ = files.out;
  errPath_ = files.err;
  const std::string& inPath = files.in;

  std::map<std::string, std::string> env;
  // Entries without '=' are skipped; a name seen twice keeps its last value, since the map holds
  // one entry per name.
  if (!options.clearEnv)
    for (char** e = environ; *e; ++e) {
      const char* eq = std::strchr(*e, '=');
      if (eq) env[std::string(static_cast<const char*>(*e), eq)] = eq + 1;
    }
  // Removals come before additions, so a name both in unsetEnv and in env ends up set to the env
  // value.
  for (const auto& name : options.unsetEnv) env.erase(name);
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // envp and argv point into envStrings and argStrings, which must live until posix_spawn returns.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  // argv[0] is the program path as given.
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Without captureStderr the child writes to the test's own standard error and errPath_ is never
  // created; the destructor's unlink then finds nothing.
  if (options.captureStderr)
    posix_spawn_file_actions_addopen(&fa, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!options.workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.workDir.c_str());
  int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The input file is removed whether or not the spawn succeeded, so it never outlives the
  // constructor.
  unlink(inPath.c_str());
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
}

Child::~Child() {
  if (Running()) {
    // SIGKILL cannot be caught, and Wait then reaps the process so it leaves no zombie; the output
    // files go only after that.
    kill(pid_, SIGKILL);
    Wait();
  }
  unlink(outPath_.c_str());
  unlink(errPath_.c_str());
}

int Child::Wait() {
  // The cached status answers repeated calls and a child already reaped by Running, where a second
  // waitpid would fail; a child killed by SIGKILL gives 137.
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
  // WNOHANG returns 0 while the child runs; a reaped child's status is stored here, since the
  // kernel hands it out only once.
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == 0) return true;
  if (r == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return false;
}

void Child::Signal(int sig) {
  // Once the child is reaped its id may belong to another process, so nothing is sent.
  if (status_ < 0) kill(pid_, sig);
}

char ProcessState(int pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may itself hold ')', so the last one is taken; for "12 (a) b)
  // T 1" the state 'T' sits two characters after it, and an empty or short file gives 0.
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

bool WaitStopped(Child& child, int ms) {
  // Polling also ends when the child exits; the check after it tells a stopped child from an ended
  // one.
  return WaitFor([&] { return ProcessState(child.Pid()) == 'T' || !child.Running(); }, ms) &&
         ProcessState(child.Pid()) == 'T';
}

void Preload(Child::Options& options, const std::string& library) {
  options.env["LD_PRELOAD"] = library;
  std::string asan;
  // Options given for the child come first; the inherited value counts only when the environment
  // is kept, as the child would not see it otherwise.
  if (const auto given = options.env.find("ASAN_OPTIONS"); given != options.env.end())
    asan = given->second;
  else if (const char* inherited = std::getenv("ASAN_OPTIONS"); inherited && !options.clearEnv)
    asan = inherited;
  // "detect_leaks=0" becomes "detect_leaks=0:verify_asan_link_order=0"; with nothing given the
  // value starts with ':'.
  options.env["ASAN_OPTIONS"] = asan + ":verify_asan_link_order=0";
}

}  // namespace svdtest
