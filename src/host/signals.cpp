// Holding back the signals that end the run through the break handler.
#include <csignal>
#include <pthread.h>

#include "host/host.h"

namespace host {
namespace {

sigset_t BreakSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void HoldBreakSignals() {
  const sigset_t set = BreakSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void ReleaseBreakSignals() {
  const sigset_t set = BreakSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace host
