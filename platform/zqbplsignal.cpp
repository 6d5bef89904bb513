// Stop requests through sigwait (see zqbplsignal.h).
#include "platform/zqbplsignal.h"

#include <pthread.h>
#include <signal.h>

namespace zqbpl {

namespace {
// Both the blocking and the waiting take their signals from one set, so sigwait waits for exactly
// those blocked before.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}
}  // namespace

void BlockStopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitForStopSignal() {
  const sigset_t set = StopSignals();
  int signal = 0;
  // A nonzero result is an error number, and the wait starts again.
  while (sigwait(&set, &signal) != 0) {
  }
  return signal;
}

}  // namespace zqbpl
