// The cut of a file created anew, made aside: a large existing file is cut
// to zero on a thread of its own while the caller goes on.
//
// Cutting a file of tens of megabytes that the system still holds in its
// cache takes it milliseconds: every cached page is dropped and every block
// freed, all inside the call that cuts. A writer that has other work before
// its first byte does it meanwhile. Every call of this layer that uses the
// handle waits for the cut first, and so does the end of the process, so
// nothing finds the file through this layer in a state that a cut on the
// caller's own thread would not leave; only the moment of the cut moves,
// to later within the statement that asked for it. One cut is in flight at
// a time.
#include "host/cut_aside.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/futex.h>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "host/host.h"

namespace host {
namespace {

// The cutter's stack: it makes a few system calls.
constexpr std::size_t kCutterStack = std::size_t{64} << 10;

// Where the cut stands, in the one word that its waiters wait on.
enum CutState : int { kNoCut = 0, kCutting = 1, kCutMade = 2, kCutRefused = 3 };

std::atomic<int> cut_state{kNoCut};
std::atomic<int> cut_handle{-1};  // the handle of the cut in flight, or of the last one
int cut_error = 0;                // the system's error number of a refused cut
std::atomic<void*> room{nullptr};  // see RoomWhileCutting
std::atomic<std::size_t> room_bytes{0};
Thread cutter;
static_assert(std::atomic<int>::is_always_lock_free &&
              sizeof(std::atomic<int>) == sizeof(int), "the atomic is the wait's word itself");

int* StateWord() { return reinterpret_cast<int*>(&cut_state); }

// Waits while the cut is in flight; what it came to. Async-signal-safe.
int SettledState() {
  int state = cut_state.load(std::memory_order_acquire);
  while (state == kCutting) {
    ::syscall(SYS_futex, StateWord(), FUTEX_WAIT_PRIVATE, kCutting, nullptr, nullptr, 0);
    state = cut_state.load(std::memory_order_acquire);
  }
  return state;
}

// The cut as CreateFile makes it (see HandedOnFromItsCut in files.cpp):
// once the file holds nothing, a second handle of it is opened and closed,
// so that the file system's flush of a file cut and written again is over,
// with nothing to write, before the first byte. The system's error number,
// or 0.
int Cut(int handle) {
  int result;
  do {
    result = ::ftruncate(handle, 0);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return errno;
  const std::string link = "/proc/self/fd/" + std::to_string(handle);
  const int other = ::open(link.c_str(), O_RDONLY | O_CLOEXEC);
  if (other >= 0) ::close(other);
  return 0;
}

void Settle(int error) {
  cut_error = error;
  cut_state.store(error == 0 ? kCutMade : kCutRefused, std::memory_order_release);
  ::syscall(SYS_futex, StateWord(), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// The room's pages made present at once, in one call; where the system
// cannot, they come as they are touched.
void PrepareRoom() {
  if (void* r = room.load()) ::madvise(r, room_bytes.load(), MADV_POPULATE_WRITE);
}

void RunCutter(void*) {
  PrepareRoom();
  Settle(Cut(cut_handle.load()));
}

}  // namespace

void CutAside(int handle) {
  SettledState();
  cutter.Join();
  cut_handle.store(handle);
  cut_state.store(kCutting, std::memory_order_release);
  bool started;
  {
    const AllSignalsHeld held;  // the break reaches the job's own thread only
    started = cutter.Start(RunCutter, nullptr, kCutterStack);
  }
  if (!started) Settle(Cut(handle));
}

bool FinishCut(int handle) {
  if (handle < 0 || cut_handle.load() != handle) return true;
  if (SettledState() != kCutRefused) return true;
  errno = cut_error;
  return false;
}

bool CutInFlight(int handle) {
  return handle >= 0 && cut_handle.load() == handle &&
         cut_state.load(std::memory_order_acquire) == kCutting;
}

void AwaitCutInFlight() { SettledState(); }

void RoomWhileCutting(void* start, std::size_t bytes) {
  room_bytes.store(bytes);
  room.store(start);
}

void ForgetCut(int handle) {
  if (handle < 0 || cut_handle.load() != handle) return;
  SettledState();
  cut_handle.store(-1);
}

}  // namespace host
