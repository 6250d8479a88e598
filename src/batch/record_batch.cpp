// The record batch: whole framed records in one buffer, sent in large
// writes by the writing thread, or by the break handler when the break
// comes first.
//
// `committed` counts the bytes of completed records gathered and `sent`
// those of them handed to the system, from the last time both were zero.
// Both change only on the writing thread, which is also the break's thread;
// each write and the account of what it took happen with the break held
// back, so a break handler running anywhere between them sees a pair that
// matches the file.
//
// The buffer is a ring: the byte counted at `at` lies at at % ring. A batch
// of kBatchBytes is sent whole, and both counts start again from zero, so
// the ring's first kBatchBytes are all a run uses, until a cut in flight
// lets records gather beyond them. That backlog is then sent a batch at a
// time, one batch for every half batch of records that comes in, so the
// hand-on goes on meanwhile: one write of it all would hold up the hand-on
// for milliseconds. A write never carries bytes across the ring's end, and
// records are whole where it wraps (its size is a whole number of them).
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
  std::size_t capacity = 0;       // bytes of whole records of a batch
  std::size_t ring = 0;           // bytes of whole records the buffer holds
  std::size_t largest_write = 0;  // bytes of whole records one write may carry
  std::size_t drain_credit = 0;   // bytes come in since the backlog's last write
  bool settled = false;           // the file's cut made, its room set aside
  std::uint64_t complete = 0;
  std::uint64_t expected = 0;  // the records the statement will put, when known
  std::chrono::steady_clock::time_point held_since;
};

Stream stream;
// Beyond kBatchBytes only while a cut is in flight: the rest of it is
// address space that no other run touches.
alignas(4096) std::uint8_t buffer[kCutBacklogBytes];
// One write of the backlog for every this part of a batch that comes in.
constexpr std::size_t kDrainPace = 2;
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
  // Where it cannot be set, a write waits as one write per record does,
  // with the break held back for as long as it waits.
  host::WriteWithoutWaiting(stream.handle);
  std::atomic_signal_fence(std::memory_order_release);
  break_handle.store(stream.handle);
  stream.first_done = true;
}

// The bytes of one write from `done` on, of those up to `end`: at most the
// largest write, and not across the ring's end. Async-signal-safe.
std::size_t Piece(std::size_t done, std::size_t end) {
  return std::min({end - done, stream.largest_write, stream.ring - done % stream.ring});
}

// One write of the held bytes from `sent` up to `end`, accounted before a
// break can look at them. Returns what the write returned.
long WriteOnce(std::size_t end) {
  host::HoldBreakSignals();
  const std::size_t done = sent.load(std::memory_order_relaxed);
  const long written =
      host::WriteFile(stream.handle, buffer + done % stream.ring, Piece(done, end));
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

// Records gathered and not yet sent, in bytes.
std::size_t Held() {
  return committed.load(std::memory_order_relaxed) - sent.load(std::memory_order_relaxed);
}

// Whether records gather beyond a batch: while the file's cut is in flight,
// and until what gathered meanwhile is down to a batch.
bool Backlogged() { return Held() > stream.capacity || host::CutInFlight(stream.handle); }

// Before the first write: the file's cut made (the create's failure, 3012,
// where the system refused it: nothing gathered is ever written), and the
// room of every record to come set aside at once, so that the file system
// finds none of it record by record. The room is given back wherever the
// records end short of it, so the file is left as the records leave it.
void SettleFile() {
  if (stream.settled) return;
  if (!host::FinishCut(stream.handle)) {
    ResetBatch(0);
    run::BeginStatement(stream.statement.statement, *stream.statement.routine);
    run::RaiseFailure(run::err::kCreateOrOpen);
  }
  room_reserved.store(host::ReserveFileRoom(
      stream.handle, static_cast<long long>(stream.expected * stream.record_size)));
  stream.settled = true;
}

[[noreturn]] void FailRecords();

// One write of the backlog, once another part of a batch has come in since
// the last (see kDrainPace).
void DrainBacklog(std::size_t come_in) {
  stream.drain_credit += come_in;
  if (stream.drain_credit < stream.capacity / kDrainPace || host::CutInFlight(stream.handle)) {
    return;
  }
  stream.drain_credit = 0;
  SettleFile();
  const long written = WriteOnce(committed.load(std::memory_order_relaxed));
  if (written <= 0 && written != host::kWriteWouldWait) FailRecords();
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
  stream.ring = kCutBacklogBytes / stream.record_size * stream.record_size;
  host::RoomWhileCutting(buffer + kBatchBytes, kCutBacklogBytes - kBatchBytes);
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
  const bool backlogged = Backlogged();
  for (std::size_t r = 0; r < records;) {
    std::size_t room = backlogged ? stream.ring : stream.capacity;
    if (Held() + stream.record_size > room) {
      SendRecords();
      room = stream.capacity;
    }
    const std::size_t end = committed.load(std::memory_order_relaxed);
    if (end == sent.load(std::memory_order_relaxed)) {
      stream.held_since = std::chrono::steady_clock::now();
    }
    const std::size_t at = end % stream.ring;
    const std::size_t group = std::min({records - r, (room - Held()) / stream.record_size,
                                        (stream.ring - at) / stream.record_size});
    io::FrameRecords(items + r * n, n, group, buffer + at);
    std::atomic_signal_fence(std::memory_order_release);
    committed.store(end + group * stream.record_size, std::memory_order_relaxed);
    r += group;
  }
  // Here `complete` records of the statement are complete: in the file or
  // on their way to it.
  stream.complete += records;
  if (backlogged) DrainBacklog(records * stream.record_size);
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
  SettleFile();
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
  // The create came before the break: where the system refused its cut,
  // its failure is the end.
  if (!host::FinishCut(handle)) {
    run::ReportStatementFailure(run::err::kCreateOrOpen, stream.statement.statement,
                                *stream.statement.routine);
  }
  std::size_t done = sent.load(std::memory_order_relaxed);
  const std::size_t end = committed.load(std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_acquire);
  while (done < end) {
    const long written = host::WriteFile(handle, buffer + done % stream.ring, Piece(done, end));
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
