// Terminals and time: whether a handle is a terminal and how wide it is, a
// clock for elapsed times, and the overlay, a transient text shown at the
// cursor of the standard error terminal (the progress of a long run).
//
// The overlay is erased before anything else is written to the standard
// handles (WriteFile does that), so the screen and every stream end up as
// if it had never been shown. Its state is one count of columns, read and
// cleared by the erase in a way that is safe in a signal handler: the break
// handler's own write erases it too. The count and the screen change
// together, with every signal held: a break between the write and the
// count would otherwise leave an overlay that its handler does not know of.
// Signals are held only over a write to a terminal that can take it at
// once, so no break waits behind a terminal that takes nothing.
#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/host.h"

namespace host {
namespace {

// The columns of the overlay on the screen, 0 when none is shown.
volatile std::sig_atomic_t overlay_columns = 0;

// "ESC [ n D ESC [ K": back over n columns, then clear to the end of the
// line. Formatted without the library, for the signal handler.
std::size_t EraseSequence(int columns, char* out) {
  std::size_t n = 0;
  out[n++] = '\x1b';
  out[n++] = '[';
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + columns % 10);
    columns /= 10;
  } while (columns > 0);
  while (count > 0) out[n++] = digits[--count];
  out[n++] = 'D';
  out[n++] = '\x1b';
  out[n++] = '[';
  out[n++] = 'K';
  return n;
}

// One write of all the bytes that the system takes, retried on
// interruption; failures are ignored (the overlay is only a view).
void WriteOverlayBytes(const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(kStandardError, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
}

// Whether standard error takes a write now, without waiting.
bool OverlayWritable() {
  struct pollfd wanted = {kStandardError, POLLOUT, 0};
  return ::poll(&wanted, 1, 0) == 1 && (wanted.revents & POLLOUT) != 0;
}

void WriteErase(int columns) {
  char bytes[32];
  WriteOverlayBytes(bytes, EraseSequence(columns, bytes));
}

}  // namespace

bool IsTerminal(int handle) { return ::isatty(handle) == 1; }

bool SameTerminal(int a, int b) {
  struct stat sa, sb;
  return IsTerminal(a) && IsTerminal(b) && ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 &&
         sa.st_rdev == sb.st_rdev;
}

int TerminalColumns(int handle) {
  struct winsize size = {};
  if (::ioctl(handle, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

std::int64_t MonotonicMilliseconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void ShowOverlay(const char* text, std::size_t columns) {
  const AllSignalsHeld held;
  if (!OverlayWritable()) return;  // shown at a later look, when it can be
  char bytes[512];
  std::size_t n = 0;
  const int shown = overlay_columns;
  if (shown > 0) n = EraseSequence(shown, bytes);
  if (columns > sizeof bytes - n) columns = sizeof bytes - n;
  for (std::size_t k = 0; k < columns; ++k) bytes[n++] = text[k];
  WriteOverlayBytes(bytes, n);
  overlay_columns = static_cast<std::sig_atomic_t>(columns);
}

void EraseOverlay() {
  if (overlay_columns <= 0) return;
  if (!OverlayWritable()) {
    // A terminal that takes nothing now: erased without holding the break,
    // which must still end the run.
    const int shown = overlay_columns;
    overlay_columns = 0;
    WriteErase(shown);
    return;
  }
  const AllSignalsHeld held;
  const int shown = overlay_columns;
  if (shown <= 0) return;
  overlay_columns = 0;
  WriteErase(shown);
}

}  // namespace host
