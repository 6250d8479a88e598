// The record batch: whole framed records in one buffer, sent in large
// writes by the writing thread, or by the break handler when the break
// comes first.
//
// `committed` counts the bytes of completed records in the buffer and
// `sent` those of them handed to the system; both change only on the
// writing thread, each with one store once the bytes behind it are in
// place, so a break handler running between two statements of that thread
// sees a consistent pair. A send holds the break signals back while it
// writes and accounts for what was written, and `state` keeps a handler on
// another thread from writing at the same time as a send.
#include <atomic>
#include <thread>

#include "batch/batch.h"
#include "host/host.h"

namespace batch {
namespace {

enum : int { kIdle, kSending, kBreaking };

struct Stream {
  RecordStatement statement;
  bool first_done = false;  // the first record went through the statement's steps
  int handle = -1;
  std::size_t record_size = 0;
  std::size_t capacity = 0;  // bytes of whole records the buffer holds
  std::uint64_t complete = 0;
  std::chrono::steady_clock::time_point held_since;
};

Stream stream;
alignas(64) std::uint8_t buffer[kBatchBytes];
std::atomic<std::size_t> committed{0};
std::atomic<std::size_t> sent{0};
std::atomic<int> state{kIdle};
std::atomic<int> break_handle{-1};
static_assert(std::atomic<std::size_t>::is_always_lock_free &&
              std::atomic<int>::is_always_lock_free);

// The first record: the statement's own begin (the file created anew at its
// first write, 3012; the form, 2022) and items (the record length, 3050).
void FirstRecord(const std::int16_t* items) {
  const RecordStatement& s = stream.statement;
  io::BeginRecordWrite(s.statement, *s.routine, s.channel);
  for (std::size_t k = 0; k < s.items; ++k) io::PutInt16(items[k]);
  stream.handle = io::FindOpenFile(s.channel)->handle;
  break_handle.store(stream.handle);
  stream.first_done = true;
}

[[noreturn]] void WaitForTheBreak() {
  // A break handler on another thread is ending the process.
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

void BeginRecords(const RecordStatement& statement) {
  stream = Stream{};
  stream.statement = statement;
  stream.record_size = io::RecordSize(statement.items);
  stream.capacity = kBatchBytes / stream.record_size * stream.record_size;
  committed.store(0);
  sent.store(0);
  break_handle.store(-1);
  run::SetBreakWork(SendOnBreak);
}

void PutRecords(const std::int16_t* items, std::size_t records) {
  const std::size_t n = stream.statement.items;
  for (std::size_t r = 0; r < records; ++r, items += n) {
    if (!stream.first_done) FirstRecord(items);
    std::size_t end = committed.load(std::memory_order_relaxed);
    if (end + stream.record_size > stream.capacity) {
      SendRecords();
      end = committed.load(std::memory_order_relaxed);
    }
    if (end == sent.load(std::memory_order_relaxed)) {
      stream.held_since = std::chrono::steady_clock::now();
    }
    io::FrameRecord(items, n, buffer + end);
    std::atomic_signal_fence(std::memory_order_release);
    committed.store(end + stream.record_size, std::memory_order_relaxed);
  }
  // Here `complete` records of the statement are complete: in the file or
  // on their way to it.
  stream.complete += records;
  SendIfDue();
}

void SendIfDue() {
  if (committed.load(std::memory_order_relaxed) == sent.load(std::memory_order_relaxed)) return;
  if (std::chrono::steady_clock::now() - stream.held_since >= kLongestHold) SendRecords();
}

void SendRecords() {
  const std::size_t end = committed.load(std::memory_order_relaxed);
  std::size_t done = sent.load(std::memory_order_relaxed);
  if (done == end) return;
  host::HoldBreakSignals();
  int expected = kIdle;
  if (!state.compare_exchange_strong(expected, kSending)) WaitForTheBreak();
  bool failed = false;
  while (done < end) {
    const long written = host::WriteFile(stream.handle, buffer + done, end - done);
    if (written <= 0) {
      failed = true;
      break;
    }
    done += static_cast<std::size_t>(written);
    // Short at a record boundary: the next record's own write goes on.
    // Short inside a record: that record's write has failed.
    if (done < end && done % stream.record_size != 0) {
      failed = true;
      break;
    }
  }
  if (failed) {
    // Nothing after the failing record is completed or ever written.
    sent.store(done, std::memory_order_relaxed);
    committed.store(done, std::memory_order_relaxed);
  } else {
    sent.store(0, std::memory_order_relaxed);
    committed.store(0, std::memory_order_relaxed);
  }
  state.store(kIdle);
  host::ReleaseBreakSignals();
  if (failed) {
    run::BeginStatement(stream.statement.statement, *stream.statement.routine);
    run::RaiseFailure(run::err::kRecordWrite);
  }
}

void EndRecords() {
  SendRecords();
  stream.first_done = false;
  break_handle.store(-1);
}

std::uint64_t RecordsComplete() { return stream.complete; }

void SendOnBreak() {
  int expected = kIdle;
  while (!state.compare_exchange_weak(expected, kBreaking)) {
    if (expected == kBreaking) return;  // another handler is at it
    expected = kIdle;                   // a send on another thread ends soon
  }
  const int handle = break_handle.load();
  if (handle < 0) return;
  std::size_t done = sent.load(std::memory_order_relaxed);
  const std::size_t end = committed.load(std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_acquire);
  while (done < end) {
    const long written = host::WriteFile(handle, buffer + done, end - done);
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
  }
}

}  // namespace batch
