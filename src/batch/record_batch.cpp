// The record batch: whole framed records in one buffer, sent in large
// writes by the writing thread, or by the break handler when the break
// comes first.
//
// `committed` counts the bytes of completed records in the buffer and
// `sent` those of them handed to the system. Both change only on the
// writing thread, which is also the break's thread; each write and the
// account of what it took happen with the break held back, so a break
// handler running anywhere between them sees a pair that matches the file.
#include <algorithm>
#include <atomic>
#include <cassert>

#include "batch/batch.h"
#include "host/host.h"

namespace batch {
namespace {

struct Stream {
  RecordStatement statement;
  bool first_done = false;  // the first record went through the statement's steps
  int handle = -1;
  std::size_t record_size = 0;
  std::size_t capacity = 0;       // bytes of whole records the buffer holds
  std::size_t largest_write = 0;  // bytes of whole records one write may carry
  std::uint64_t complete = 0;
  std::uint64_t expected = 0;  // the records the statement will put, when known
  std::chrono::steady_clock::time_point held_since;
};

Stream stream;
alignas(64) std::uint8_t buffer[kBatchBytes];
std::atomic<std::size_t> committed{0};
std::atomic<std::size_t> sent{0};
std::atomic<int> break_handle{-1};
std::atomic<bool> room_reserved{false};  // room set aside beyond the file's end
static_assert(std::atomic<std::size_t>::is_always_lock_free &&
              std::atomic<int>::is_always_lock_free);

// The bytes of whole records that one write may carry: a pipe takes up to
// kPipeWholeWrite bytes whole or not at all, so its writes never leave a
// torn record in it; a file takes the whole batch.
std::size_t LargestWrite(int handle) {
  if (!host::IsPipe(handle)) return stream.capacity;
  return std::max(stream.record_size,
                  host::kPipeWholeWrite / stream.record_size * stream.record_size);
}

// The first record: the statement's own begin (the file created anew at its
// first write, 3012; the form, 2022) and items (the record length, 3050).
void FirstRecord(const std::int16_t* items) {
  const RecordStatement& s = stream.statement;
  io::BeginRecordWrite(s.statement, *s.routine, s.channel);
  for (std::size_t k = 0; k < s.items; ++k) io::PutInt16(items[k]);
  stream.handle = io::FindOpenFile(s.channel)->handle;
  stream.largest_write = LargestWrite(stream.handle);
  // The room of every record to come, set aside at once: the file system
  // then finds none of it record by record. It is given back wherever the
  // records end short of it, so the file is left as the records leave it.
  room_reserved.store(host::ReserveFileRoom(
      stream.handle, static_cast<long long>(stream.expected * stream.record_size)));
  // Where it cannot be set, a write waits as one write per record does,
  // with the break held back for as long as it waits.
  host::WriteWithoutWaiting(stream.handle);
  std::atomic_signal_fence(std::memory_order_release);
  break_handle.store(stream.handle);
  stream.first_done = true;
}

// One write of the held bytes from `sent` up to `end`, accounted before a
// break can look at them. Returns what the write returned.
long WriteOnce(std::size_t end) {
  host::HoldBreakSignals();
  const std::size_t done = sent.load(std::memory_order_relaxed);
  const long written = host::WriteFile(stream.handle, buffer + done,
                                       std::min(end - done, stream.largest_write));
  if (written > 0) sent.store(done + static_cast<std::size_t>(written), std::memory_order_relaxed);
  host::ReleaseBreakSignals();
  return written;
}

// Sets the batch to `bytes` completed and sent, with the break held back.
void ResetBatch(std::size_t bytes) {
  host::HoldBreakSignals();
  committed.store(bytes, std::memory_order_relaxed);
  sent.store(bytes, std::memory_order_relaxed);
  host::ReleaseBreakSignals();
}

// Gives back the room set aside beyond the records in the file.
// Async-signal-safe.
void ReleaseRoom() {
  if (room_reserved.exchange(false)) host::ReleaseFileRoom(stream.handle);
}

[[noreturn]] void FailRecords() {
  // Nothing after the failing write is completed or ever written, also by a
  // break during the report.
  ResetBatch(sent.load(std::memory_order_relaxed));
  ReleaseRoom();
  run::BeginStatement(stream.statement.statement, *stream.statement.routine);
  run::RaiseFailure(run::err::kRecordWrite);
}

}  // namespace

void BeginRecords(const RecordStatement& statement, std::uint64_t expected) {
  stream = Stream{};
  stream.statement = statement;
  stream.expected = expected;
  room_reserved.store(false);
  stream.record_size = io::RecordSize(statement.items);
  stream.capacity = kBatchBytes / stream.record_size * stream.record_size;
  committed.store(0);
  sent.store(0);
  break_handle.store(-1);
  run::SetBreakWork(SendOnBreak);
}

void PutRecords(const std::int16_t* items, std::size_t records) {
  const std::size_t n = stream.statement.items;
  if (records > 0 && !stream.first_done) FirstRecord(items);
  // As many records at a time as the buffer has room for; each group is
  // completed at once.
  for (std::size_t r = 0; r < records;) {
    std::size_t end = committed.load(std::memory_order_relaxed);
    if (end + stream.record_size > stream.capacity) {
      SendRecords();
      end = committed.load(std::memory_order_relaxed);
    }
    if (end == sent.load(std::memory_order_relaxed)) {
      stream.held_since = std::chrono::steady_clock::now();
    }
    const std::size_t group = std::min(records - r, (stream.capacity - end) / stream.record_size);
    io::FrameRecords(items + r * n, n, group, buffer + end);
    std::atomic_signal_fence(std::memory_order_release);
    committed.store(end + group * stream.record_size, std::memory_order_relaxed);
    r += group;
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
  assert(host::OnBreakThread());
  const std::size_t end = committed.load(std::memory_order_relaxed);
  if (sent.load(std::memory_order_relaxed) == end) return;
  while (sent.load(std::memory_order_relaxed) < end) {
    const long written = WriteOnce(end);
    if (written > 0) continue;  // short or whole, the rest goes on
    if (written != host::kWriteWouldWait) FailRecords();
    host::WaitUntilWritable(stream.handle);
  }
  ResetBatch(0);
}

void EndRecords() {
  SendRecords();
  if (stream.complete < stream.expected) ReleaseRoom();
  room_reserved.store(false);
  stream.first_done = false;
  break_handle.store(-1);
}

std::uint64_t RecordsComplete() { return stream.complete; }

void SendOnBreak() {
  const int handle = break_handle.load();
  if (handle < 0) return;
  std::size_t done = sent.load(std::memory_order_relaxed);
  const std::size_t end = committed.load(std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_acquire);
  while (done < end) {
    const long written =
        host::WriteFile(handle, buffer + done, std::min(end - done, stream.largest_write));
    if (written > 0) {
      done += static_cast<std::size_t>(written);
      continue;
    }
    // A full pipe: the records it cannot take now stay unsent.
    if (written == host::kWriteWouldWait) return;
    // The records' own writes would have failed, and before the break.
    ReleaseRoom();
    run::ReportStatementFailure(run::err::kRecordWrite, stream.statement.statement,
                                *stream.statement.routine);
  }
  ReleaseRoom();
}

}  // namespace batch
