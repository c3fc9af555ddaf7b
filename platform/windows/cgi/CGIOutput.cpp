// The answer written to the standard output handle, and the console
// control events around it.
//
// Windows has no termination signals; what stands in their place for a
// console program is the console control event (Ctrl+C, Ctrl+Break, the
// console closed, the user logging off, the system shutting down), whose
// default handling ends the process at once. A web server on Windows ends
// a CGI program that outlives its request with TerminateProcess, which no
// program can defer; the control events are what the program can do
// something about. So, as on POSIX: until every byte of the answer is out,
// an event ends the process as its default handling does (no handler of
// ours is installed yet); from then on a handler keeps it from cutting the
// exit work (the library's unload, which saves its settings, and the
// gateway's own settings file) short:
//  - Ctrl+C and Ctrl+Break are handled, and the process goes on to its
//    normal end;
//  - close, logoff and shutdown end the process as soon as a handler
//    returns, whatever it answers: the handler waits instead, and the
//    normal end, which ends every thread, ends it too. The system still
//    ends a process that takes longer than its own time limit.
// An event that the program's starter left ignored (Ctrl+C in a new process
// group) never reaches a handler, so it stays ignored.
#include "cgi/CGIOutput.h"

#include <windows.h>

#include <cstdio>

namespace {

BOOL WINAPI HoldForExitWork(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  Sleep(INFINITE);
  return TRUE;
}

}  // namespace

bool WriteAnswer(const std::string& answer) {
  std::fflush(stdout);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == INVALID_HANDLE_VALUE || out == nullptr) return false;
  size_t done = 0;
  while (done < answer.size()) {
    // One WriteFile takes at most a DWORD's worth.
    const size_t left = answer.size() - done;
    const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD n = 0;
    if (!WriteFile(out, answer.data() + done, chunk, &n, nullptr) || n == 0) return false;
    done += n;
  }
  SetConsoleCtrlHandler(HoldForExitWork, TRUE);
  return true;
}
