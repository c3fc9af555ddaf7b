// The test helpers of TestSupport.h on Windows: child processes through
// CreateProcessA, with standard input and output in files of the test's
// folder as on POSIX. Signal() ends a child with TerminateProcess and the
// exit code 128 + the signal number, which is what a test reads back on
// POSIX for a killed child.
#include "support/TestSupport.h"

#include "support/TestPlatform.h"

#include <windows.h>

#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

namespace svdtest {

int CurrentProcessId() { return static_cast<int>(GetCurrentProcessId()); }
char PathDelimiter() { return '\\'; }

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string ProfileName(const std::string& name) { return ".\\" + name; }

std::string ProgramFile() {
  char path[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

namespace {

// One argument as the C run-time's command-line parser reads it back.
std::string QuoteArg(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') out.append(backslashes * 2 + 1, '\\');
    else out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

HANDLE InheritableFile(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The tests name programs as on POSIX; the file is the name with ".exe".
std::string ProgramFile(const std::string& program) {
  if (GetFileAttributesA(program.c_str()) == INVALID_FILE_ATTRIBUTES &&
      GetFileAttributesA((program + ".exe").c_str()) != INVALID_FILE_ATTRIBUTES)
    return program + ".exe";
  return program;
}

// The process handle of each running child, by process id (the header keeps
// only the id, as on POSIX). A handle stays open until the child object
// goes, so its id is not given to another process meanwhile.
std::mutex ProcessesMutex;
std::map<int, HANDLE> Processes;

HANDLE ProcessOf(int pid) {
  std::lock_guard<std::mutex> g(ProcessesMutex);
  auto it = Processes.find(pid);
  return it == Processes.end() ? nullptr : it->second;
}

}  // namespace

Child::Child(const std::string& program, const std::vector<std::string>& args, const Options& options) {
  const ChildFiles files = NewChildFiles(options.stdinText);
  outPath_ = files.out;
  errPath_ = files.err;
  const std::string& inPath = files.in;

  // The environment block: sorted NAME=value strings, letter case ignored
  // for the names as Windows does.
  struct NoCase {
    bool operator()(const std::string& a, const std::string& b) const { return _stricmp(a.c_str(), b.c_str()) < 0; }
  };
  std::map<std::string, std::string, NoCase> env;
  if (!options.clearEnv) {
    char* block = GetEnvironmentStringsA();
    for (const char* e = block; *e; e += std::strlen(e) + 1) {
      const char* eq = std::strchr(e + 1, '=');  // "=C:=..." entries start with "="
      if (eq) env[std::string(e, eq)] = eq + 1;
    }
    FreeEnvironmentStringsA(block);
  }
  for (const auto& name : options.unsetEnv) env.erase(name);
  for (const auto& [k, v] : options.env) env[k] = v;
  std::string envBlock;
  for (const auto& [k, v] : env) envBlock += k + "=" + v + '\0';
  envBlock += '\0';

  const std::string file = ProgramFile(program);
  std::string commandLine = QuoteArg(file);
  for (const auto& a : args) commandLine += " " + QuoteArg(a);

  HANDLE in = InheritableFile(inPath, GENERIC_READ, OPEN_EXISTING);
  HANDLE out = InheritableFile(outPath_, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = options.captureStderr ? InheritableFile(errPath_, GENERIC_WRITE, CREATE_ALWAYS)
                                     : GetStdHandle(STD_ERROR_HANDLE);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessA(file.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, envBlock.data(),
                                 options.workDir.empty() ? nullptr : options.workDir.c_str(), &si, &pi);
  const DWORD error = GetLastError();
  CloseHandle(in);
  CloseHandle(out);
  if (options.captureStderr) CloseHandle(err);
  DeleteFileA(inPath.c_str());
  if (!ok) throw std::runtime_error("cannot start " + file + ": error " + std::to_string(error));
  CloseHandle(pi.hThread);
  pid_ = static_cast<int>(pi.dwProcessId);
  std::lock_guard<std::mutex> g(ProcessesMutex);
  Processes[pid_] = pi.hProcess;
}

Child::~Child() {
  if (Running()) {
    TerminateProcess(ProcessOf(pid_), 128 + 9);
    Wait();
  }
  {
    std::lock_guard<std::mutex> g(ProcessesMutex);
    CloseHandle(Processes[pid_]);
    Processes.erase(pid_);
  }
  DeleteFileA(outPath_.c_str());
  DeleteFileA(errPath_.c_str());
}

int Child::Wait() {
  if (status_ >= 0) return status_;
  HANDLE process = ProcessOf(pid_);
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  status_ = static_cast<int>(code);
  return status_;
}

bool Child::Running() {
  if (status_ >= 0) return false;
  if (WaitForSingleObject(ProcessOf(pid_), 0) == WAIT_TIMEOUT) return true;
  Wait();
  return false;
}

void Child::Signal(int sig) {
  if (status_ < 0) TerminateProcess(ProcessOf(pid_), static_cast<UINT>(128 + sig));
}

}  // namespace svdtest
