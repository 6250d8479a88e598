// Process services: exit, replacing the program, the allowed CPUs, the
// standard streams, the coprocessor.
#include <cerrno>
#include <algorithm>
#include <fcntl.h>
#include <limits>
#include <sched.h>
#include <thread>
#include <unistd.h>

#include "host/host.h"

namespace host {

void ExitProcess(int status) { ::_exit(status); }

int ReplaceProcess(const std::string& program, char** argv) {
  ::execv(program.c_str(), argv);
  return errno;
}

int AllowedCpuCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return CPU_COUNT(&allowed);
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void FillClosedStandardStreams() {
  for (int stream : {kStandardInput, kStandardOutput, kStandardError}) {
    if (::fcntl(stream, F_GETFD) >= 0 || errno != EBADF) continue;
    // Lower streams are filled first, so the lowest free number is `stream`.
    const int fd = ::open("/dev/null", stream == kStandardInput ? O_WRONLY : O_RDONLY);
    if (fd >= 0 && fd != stream) {
      ::dup2(fd, stream);
      ::close(fd);
    }
  }
}

bool HasExtendedArithmetic() {
  if (std::numeric_limits<long double>::digits != 64) return false;
  // The significand must really carry 64 bits at run time: 1 + 2^-63 is
  // distinct from 1 only then.
  volatile long double one = 1.0L;
  volatile long double tiny = 0x1p-63L;
  return one + tiny != one;
}

void SetArithmeticControl() {
#if defined(__x86_64__) || defined(__i386__)
  // x87 control word: all six exceptions masked (bits 0-5), 64-bit
  // significand (PC = 11), round to nearest (RC = 00).
  unsigned short control = 0x037F;
  __asm__ volatile("fldcw %0" : : "m"(control));
  // The SSE unit, which rounds the job's stores to 32 bits on this host:
  // all exceptions masked, round to nearest, no flush-to-zero.
  unsigned int mxcsr = 0x1F80;
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
#endif
}

}  // namespace host
