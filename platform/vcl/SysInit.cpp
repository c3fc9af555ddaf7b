// The program frame: command line, unit list, exit chain, Halt, RunError.
#include "SysInit.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "SysUtils.h"

TProcedure ExitProc = nullptr;
bool IsConsole = false;

namespace {

int argCount = 0;
char** argValues = nullptr;

constexpr int MaxUnits = 64;
TProcedure finalizations[MaxUnits];
int unitCount = 0;
bool halting = false;

void ReportException(const char* where) {
  try {
    throw;
  } catch (const Exception& e) {
    std::fprintf(stderr, "Exception %s in %s: %s\n", e.ClassName().c_str(), where, e.Message.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Exception in %s: %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "Unknown exception in %s\n", where);
  }
  std::fflush(stderr);
}

[[noreturn]] void Terminate(int exitCode, bool runtimeError) {
  if (halting) {
    std::fflush(stdout);
    std::_Exit(exitCode);
  }
  halting = true;
  while (ExitProc) {
    TProcedure proc = ExitProc;
    ExitProc = nullptr;
    try {
      proc();
    } catch (...) {
      ReportException("an exit procedure");
      if (exitCode == 0) exitCode = 217;
    }
  }
  if (runtimeError && IsConsole) {
    std::printf("Runtime error %d\r\n", exitCode);
    std::fflush(stdout);
  }
  while (unitCount > 0) {
    TProcedure fin = finalizations[--unitCount];
    if (!fin) continue;
    try {
      fin();
    } catch (...) {
      ReportException("a unit finalization");
      if (exitCode == 0) exitCode = 217;
    }
  }
  std::fflush(stdout);
  std::exit(exitCode);
}

}  // namespace

void InitCommandLine(int argc, char** argv) {
  argCount = argc;
  argValues = argv;
}

int ParamCount() { return argCount > 1 ? argCount - 1 : 0; }

std::string ParamStr(int index) {
  if (index == 0) {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) return std::string(path, static_cast<size_t>(n));
  }
  if (index < 0 || index >= argCount || !argValues || !argValues[index]) return {};
  return argValues[index];
}

void InitUnit(TProcedure initialization, TProcedure finalization) {
  if (initialization) initialization();
  if (unitCount >= MaxUnits) std::abort();
  finalizations[unitCount++] = finalization;
}

void RunMainBlock(TProcedure mainBlock) {
  try {
    mainBlock();
  } catch (...) {
    ReportException("the main block");
    Terminate(217, false);
  }
  Terminate(0, false);
}

void Halt(int exitCode) { Terminate(exitCode, false); }

void RunError(int errorCode) { Terminate(errorCode, true); }
