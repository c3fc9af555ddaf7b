// The program frame: command line, unit list, exit chain, Halt, RunError.
#include "SysInit.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "SysUtils.h"
#include "win32/winfiles.h"

TProcedure ExitProc = nullptr;
bool IsConsole = false;

#ifdef _WIN32
namespace {
// The run-time library writes its text byte for byte (its line ends are CR
// LF already); the C run-time's standard streams would add a CR before
// every LF and drop CRs from the input.
const bool StandardStreamsBinary = [] {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
  return true;
}();
}  // namespace
#endif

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
    // The program's own file as the system knows it; argv[0] is whatever
    // the starter chose. A cut name is not always zero-terminated, so only
    // a name shorter than the buffer counts.
    std::vector<char> path(MAX_PATH + 1);
    for (int tries = 0; tries < 8; ++tries) {
      const DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (n == 0) break;
      if (n < path.size()) return std::string(path.data(), n);
      path.resize(path.size() * 2);
    }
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
