// Helpers shared by the tests: where things are, files, and child processes.
//
// Every test process starts in a fresh folder of its own and with its own IPC
// namespace (SVD_IPC_NAMESPACE), set up by the test main; tests may create
// files in the current folder freely.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace svdtest {

std::string BuildDir();     // the CMake build folder (SvdWeb.so, SvdCGI, ...)
std::string SourceDir();    // the checkout
std::string TestDataDir();  // tests/testdata: the BMP corpus and its README
std::string TestDir();      // this test's own folder (the start folder)

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);

// `name`, a file of the current folder, as the profile (INI) functions must
// be given it: Windows looks for a name without a folder part in its own
// folder, the stand-in in the current folder; there it becomes ".\" + name.
std::string ProfileName(const std::string& name);
// The full path of the test program's own file.
std::string ProgramFile();

// A child process started with posix_spawn. Its standard output (and, when
// asked, standard error) is captured into a file; the process is killed on
// destruction if still running.
class Child {
 public:
  struct Options {
    std::map<std::string, std::string> env;     // added to (or replacing in) the current environment
    std::vector<std::string> unsetEnv;          // removed from the environment
    bool clearEnv = false;                      // start from an empty environment
    std::string workDir;                        // empty: the current folder
    std::string stdinText;                      // fed to standard input
    bool captureStderr = false;
  };
  Child(const std::string& program, const std::vector<std::string>& args);
  Child(const std::string& program, const std::vector<std::string>& args, const Options& options);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int Pid() const { return pid_; }
  // Waits for the end; the exit code, or 128 + signal number.
  int Wait();
  bool Running();
  void Signal(int sig);
  std::string Stdout() const;  // what was written so far
  std::string Stderr() const;

 private:
  int pid_ = -1;
  int status_ = -1;
  std::string outPath_, errPath_;
};

// Runs a program to its end: exit code and captured standard output.
struct RunResult {
  int exitCode;
  std::string out;
  std::string err;
};
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const Child::Options& options = {});

// The svdstation data station stand-in as a child process: started with
// the given options and a ready file, ready (expected) once it serves its
// pipe and window, stopped with SIGTERM at the end unless stopped before.
// A station that is meant to refuse its options is started with
// expectReady false.
class Station {
 public:
  explicit Station(std::vector<std::string> args, bool expectReady = true);
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;
  bool Ready() const { return ready_; }
  int Stop(int sig = 15);  // exit code
  std::string Log() const { return child_->Stderr(); }
  Child& Process() { return *child_; }

 private:
  std::unique_ptr<Child> child_;
  bool ready_ = false;
};

// Polls until `pred` holds or `ms` milliseconds passed; true if it held.
bool WaitFor(const std::function<bool()>& pred, int ms = 10000);

#ifndef _WIN32
// The state letter of a process in /proc ('T' when stopped), 0 when gone.
char ProcessState(int pid);

// Waits up to `ms` milliseconds for `child` to stop (SIGSTOP, e.g. raised
// by itself); false when it ended instead or the time ran out.
bool WaitStopped(Child& child, int ms = 10000);

// Makes `options` preload `library` (a test's own, built without the
// sanitizers) into the child. A sanitized child's runtime would insist on
// coming first, so its ASAN_OPTIONS, as the child would get them, are told
// not to.
void Preload(Child::Options& options, const std::string& library);
#endif

}  // namespace svdtest
