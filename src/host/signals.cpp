// Signals: the break handler and the signals it takes, the write signals
// that are ignored, holding signals back on the calling thread, and waiting
// for a handle to take writes with the break let through.
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "host/host.h"

namespace host {
namespace {

// The ways the break reaches the job: Ctrl-C, and the Unix world's requests
// to end.
constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t BreakSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kBreakSignals) sigaddset(&set, signal_number);
  return set;
}

// The thread that installed the break handler, and the handler.
volatile pid_t break_thread = 0;
void (*volatile break_handler)(int) = nullptr;

pid_t ThisThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// A break that reaches another thread (one a library started without
// blocking the break) is passed on to the break's thread, and that thread
// alone runs the handler.
void OnBreak(int signal_number) {
  if (ThisThread() != break_thread) {
    const int saved = errno;
    ::syscall(SYS_tgkill, ::getpid(), break_thread, signal_number);
    errno = saved;
    return;
  }
  break_handler(signal_number);
}

}  // namespace

void InstallBreakHandler(void (*handler)(int)) {
  break_handler = handler;
  break_thread = ThisThread();
  struct sigaction action = {};
  action.sa_handler = OnBreak;
  action.sa_mask = BreakSignals();
  action.sa_flags = 0;
  for (int signal_number : kBreakSignals) ::sigaction(signal_number, &action, nullptr);
}

void IgnoreWriteSignals() {
  struct sigaction action = {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
  ::sigaction(SIGXFSZ, &action, nullptr);
}

void HoldBreakSignals() {
  const sigset_t set = BreakSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void ReleaseBreakSignals() {
  const sigset_t set = BreakSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool OnBreakThread() { return break_thread == 0 || ThisThread() == break_thread; }

void WaitUntilWritable(int handle) {
  struct pollfd wanted = {handle, POLLOUT, 0};
  sigset_t during;
  pthread_sigmask(SIG_SETMASK, nullptr, &during);
  for (int signal_number : kBreakSignals) sigdelset(&during, signal_number);
  ::ppoll(&wanted, 1, nullptr, &during);
}

AllSignalsHeld::AllSignalsHeld() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous_);
}

AllSignalsHeld::~AllSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace host
