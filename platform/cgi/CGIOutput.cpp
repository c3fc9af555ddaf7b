// The answer written with write(2) and the termination signals around it.
#include "CGIOutput.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr int TerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

volatile sig_atomic_t pendingSignal = 0;

extern "C" void NoteTermination(int sig) { pendingSignal = sig; }

void SetAction(const sigset_t& signals, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  for (int sig : TerminationSignals)
    if (sigismember(&signals, sig)) sigaction(sig, &action, nullptr);
}

// Ends the process as the signal's default action does.
[[noreturn]] void EndBySignal(int sig) {
  signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  _exit(128 + sig);
}

}  // namespace

bool WriteAnswer(const std::string& answer) {
  std::fflush(stdout);
  sigset_t taken;
  sigemptyset(&taken);
  for (int sig : TerminationSignals) {
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) sigaddset(&taken, sig);
  }
  // Without SA_RESTART: a write that waits for a reader returns when a
  // signal comes, and the loop ends the process, since the answer is not out.
  SetAction(taken, NoteTermination, 0);
  size_t done = 0;
  bool written = true;
  while (done < answer.size()) {
    if (pendingSignal) EndBySignal(pendingSignal);
    const ssize_t n = ::write(STDOUT_FILENO, answer.data() + done, answer.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      written = false;
      break;
    }
  }
  if (!written) {
    SetAction(taken, SIG_DFL, 0);
    if (pendingSignal) EndBySignal(pendingSignal);
    return false;
  }
  // Every byte is out, whether a signal came during the last write or not.
  // Blocked here, where the exit work runs, a signal interrupts no call of
  // it; the handler (restarting calls) keeps any other thread from ending the
  // process by it.
  sigprocmask(SIG_BLOCK, &taken, nullptr);
  SetAction(taken, NoteTermination, SA_RESTART);
  return true;
}
