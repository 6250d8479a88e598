// The record batch: whole framed records in a ring, sent in large writes
// by the writing thread, or by the break handler when the break comes
// first.
//
// `committed` counts the bytes of completed records put in the ring and
// `sent` those of them handed to the system; a byte's place in the ring is
// its count modulo the capacity, and no write or group of records runs
// over the ring's end. Where the statement's thread writes, both change
// only on it, which is also the break's thread; each write and the account
// of what it took happen with the break held back, so a break handler
// running anywhere between them sees a pair that matches the file.
//
// Where the records go to an existing regular file and nothing shows how
// far they are while the run goes on, the statement's thread only frames
// them: the writer, a thread of its own, creates the file anew (cutting an
// existing file to zero takes milliseconds) and writes what the statement's
// thread asks for. The statement's thread takes the writer's news at each
// call (the file bound to its channel, a refused create or a failing write
// raised as its own steps raise them), and waits for it at every end. The
// break handler first stops the writer and waits for its create or write in
// flight, then does what it does where no writer runs.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <string>
#include <thread>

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
// The statement's own writes use a buffer of kBatchBytes. The writer's ring
// holds the records of the few milliseconds its create takes, at the pace
// the workers give them, with room to spare; it is taken in large pages, as
// touching it page by page for the first time costs the statement's thread
// more than the writes it hands on.
constexpr std::size_t kRingBytes = std::size_t{16} << 20;
static_assert(kRingBytes >= kBatchBytes);
alignas(64) std::uint8_t batch_buffer[kBatchBytes];
std::uint8_t* ring = nullptr;
// The bytes in use: the batch buffer, or the ring once the writer puts the
// records (set before `aside`).
std::uint8_t* buffer = batch_buffer;
std::atomic<std::size_t> committed{0};
std::atomic<std::size_t> sent{0};
std::atomic<int> break_handle{-1};
std::atomic<bool> room_reserved{false};  // room set aside beyond the file's end
static_assert(std::atomic<std::size_t>::is_always_lock_free &&
              std::atomic<int>::is_always_lock_free);

// The writer thread and what it shares with the statement's thread and the
// break handler. `busy` and `stopping` pair up: the writer sets `busy`
// before it looks at `stopping`, the handler sets `stopping` before it
// looks at `busy`, so no write begins after the handler has seen none in
// flight.
enum Create : int { kNoCreate, kCreating, kCreated, kRefused };
struct Writer {
  host::Thread thread;
  std::string name;                     // the file to create
  std::atomic<int> create{kNoCreate};
  std::atomic<bool> busy{false};        // a write in flight
  std::atomic<bool> stopping{false};    // the break: no write begins any more
  std::atomic<bool> failed{false};      // a write failed; `sent` is what the file took
  std::atomic<bool> quit{false};
  std::atomic<std::size_t> wanted{0};   // the writer writes up to here
  std::atomic<std::uint32_t> call{0};   // bumped to wake the writer
  std::atomic<std::uint32_t> news{0};   // bumped by the writer after each step
  bool bound = false;                   // the created file bound to its channel
};
Writer writer;
std::atomic<bool> aside{false};  // the writer puts the records
static_assert(std::atomic<bool>::is_always_lock_free &&
              std::atomic<std::uint32_t>::is_always_lock_free);

// The writer's stack: the create's name handling and the writes, with room
// for a sanitizer's instrumentation.
constexpr std::size_t kWriterStack = std::size_t{256} << 10;

// The bytes from `from` up to `end` that one write may carry from the ring.
std::size_t WriteSpan(std::size_t from, std::size_t end, std::size_t most) {
  return std::min({end - from, stream.capacity - from % stream.capacity, most});
}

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
bool StartWriter();

void FirstRecord(const std::int16_t* items) {
  const RecordStatement& s = stream.statement;
  if (s.write_aside && StartWriter()) {
    stream.capacity = kRingBytes / stream.record_size * stream.record_size;
    stream.largest_write = stream.capacity;
    stream.first_done = true;
    return;
  }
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
  const long written = host::WriteFile(stream.handle, buffer + done % stream.capacity,
                                       WriteSpan(done, end, stream.largest_write));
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
  // break during the report; the writer wrote nothing after it.
  host::HoldBreakSignals();
  aside.store(false);
  host::ReleaseBreakSignals();
  ResetBatch(sent.load(std::memory_order_relaxed));
  ReleaseRoom();
  run::BeginStatement(stream.statement.statement, *stream.statement.routine);
  run::RaiseFailure(run::err::kRecordWrite);
}


// Tells the statement's thread, and a break handler waiting, that the
// writer took a step.
void TellNews() {
  writer.news.fetch_add(1);
  writer.news.notify_all();
}

// The writer: the create, then the writes asked for, until it is told to
// quit, a write fails or the break stops it.
void WriterBody(void*) {
  const int handle = host::CreateFile(writer.name);
  if (handle >= 0) {
    stream.handle = handle;
    room_reserved.store(host::ReserveFileRoom(
        handle, static_cast<long long>(stream.expected * stream.record_size)));
    break_handle.store(handle);
  }
  writer.create.store(handle >= 0 ? kCreated : kRefused);
  TellNews();
  if (handle < 0) return;
  for (;;) {
    const std::uint32_t call = writer.call.load();
    if (writer.quit.load()) return;
    const std::size_t from = sent.load(std::memory_order_relaxed);
    const std::size_t to = writer.wanted.load();
    if (from >= to) {
      writer.call.wait(call);
      continue;
    }
    writer.busy.store(true);
    if (writer.stopping.load()) {
      writer.busy.store(false);
      TellNews();
      return;
    }
    const long written =
        host::WriteFile(handle, buffer + from % stream.capacity, WriteSpan(from, to, kBatchBytes));
    // Short or whole, the rest goes on; a write that fails or takes nothing
    // is the last.
    if (written > 0) sent.store(from + static_cast<std::size_t>(written));
    else writer.failed.store(true);
    writer.busy.store(false);
    TellNews();
    if (written <= 0) return;
  }
}

// Asks the writer to write up to `end`.
void AskWriter(std::size_t end) {
  writer.wanted.store(end);
  writer.call.fetch_add(1);
  writer.call.notify_one();
}

// Waits until `ready` holds, or the writer can do no more (its create
// refused, a write failed).
template <typename Ready>
void AwaitWriter(Ready ready) {
  for (;;) {
    const std::uint32_t news = writer.news.load();
    if (ready() || writer.failed.load() || writer.create.load() == kRefused) return;
    writer.news.wait(news);
  }
}

// The writer's news taken on the statement's thread: the created file bound
// to its channel; a refused create raised as the first record's create
// failure (3012, the old file as it was), a failing write as the write's.
void TakeWriterNews() {
  const int create = writer.create.load();
  if (create == kRefused) {
    host::HoldBreakSignals();
    aside.store(false);
    host::ReleaseBreakSignals();
    run::BeginStatement(stream.statement.statement, *stream.statement.routine);
    run::RaiseFailure(run::err::kCreateOrOpen);
  }
  if (create == kCreated && !writer.bound) {
    io::BindCreatedFile(stream.statement.channel, stream.handle, std::move(writer.name));
    writer.bound = true;
  }
  if (writer.failed.load()) FailRecords();
}

// Waits until every completed record is in the file, and takes the news.
void AwaitAllSent() {
  const std::size_t end = committed.load(std::memory_order_relaxed);
  AskWriter(end);
  AwaitWriter([end] { return writer.create.load() != kCreating && sent.load() >= end; });
  TakeWriterNews();
}

// The first record handed to the writer, where its create is the one step
// of the record's own that can still fail: the records go to an existing
// regular file, unformatted, and fit the record length. False where the
// statement's thread takes the record's own steps.
bool StartWriter() {
  const RecordStatement& s = stream.statement;
  run::BeginStatement(s.statement, *s.routine);
  if (2 * s.items > io::MaxRecordLength) return false;
  std::string name = io::NameToCreate(s.channel);
  if (name.empty() || !host::IsRegularFile(name)) return false;
  if (ring == nullptr) ring = static_cast<std::uint8_t*>(host::MapLargeBuffer(kRingBytes));
  if (ring == nullptr) return false;
  writer.name = std::move(name);
  writer.create.store(kCreating);
  // A break that comes meanwhile finds the writer started, or none.
  host::HoldBreakSignals();
  buffer = ring;
  bool started;
  {
    const host::AllSignalsHeld held;
    started = writer.thread.Start(WriterBody, nullptr, kWriterStack);
  }
  if (started) {
    aside.store(true);
  } else {
    buffer = batch_buffer;
    writer.create.store(kNoCreate);
  }
  host::ReleaseBreakSignals();
  return started;
}

// Ends the writer, once it has nothing left to do.
void EndWriter() {
  writer.quit.store(true);
  writer.call.fetch_add(1);
  writer.call.notify_one();
  writer.thread.Join();
  aside.store(false);
}

// Where the writer is to write up to; where the statement's thread writes,
// what it sent.
std::size_t Asked() {
  return aside.load(std::memory_order_relaxed) ? writer.wanted.load()
                                               : sent.load(std::memory_order_relaxed);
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
  aside.store(false);
  buffer = batch_buffer;
  writer.create.store(kNoCreate);
  writer.busy.store(false);
  writer.stopping.store(false);
  writer.failed.store(false);
  writer.quit.store(false);
  writer.wanted.store(0);
  writer.bound = false;
  run::SetBreakWork(SendOnBreak);
}

void PutRecords(const std::int16_t* items, std::size_t records) {
  const std::size_t n = stream.statement.items;
  if (records > 0 && !stream.first_done) FirstRecord(items);
  const bool writer_puts = aside.load(std::memory_order_relaxed);
  if (writer_puts) TakeWriterNews();
  // As many records at a time as the ring has room for up to its end; each
  // group is completed at once.
  for (std::size_t r = 0; r < records;) {
    std::size_t end = committed.load(std::memory_order_relaxed);
    if (!writer_puts && end + stream.record_size > stream.capacity) {
      SendRecords();
      end = committed.load(std::memory_order_relaxed);
    }
    if (writer_puts && end + stream.record_size - sent.load() > stream.capacity) {
      AskWriter(end);
      AwaitWriter([end] { return end + stream.record_size - sent.load() <= stream.capacity; });
      TakeWriterNews();
    }
    if (end == Asked()) stream.held_since = std::chrono::steady_clock::now();
    const std::size_t room = stream.capacity - (end - sent.load());
    const std::size_t to_ring_end = stream.capacity - end % stream.capacity;
    const std::size_t group = std::min(records - r, std::min(room, to_ring_end) / stream.record_size);
    io::FrameRecords(items + r * n, n, group, buffer + end % stream.capacity);
    std::atomic_signal_fence(std::memory_order_release);
    committed.store(end + group * stream.record_size, std::memory_order_release);
    r += group;
  }
  // Here `complete` records of the statement are complete: in the file or
  // on their way to it.
  stream.complete += records;
  if (writer_puts && committed.load(std::memory_order_relaxed) - Asked() >= kBatchBytes) {
    AskWriter(committed.load(std::memory_order_relaxed));
  }
  SendIfDue();
}

void SendIfDue() {
  const std::size_t end = committed.load(std::memory_order_relaxed);
  if (aside.load(std::memory_order_relaxed)) TakeWriterNews();
  if (end == Asked()) return;
  if (std::chrono::steady_clock::now() - stream.held_since < kLongestHold) return;
  if (aside.load(std::memory_order_relaxed)) AskWriter(end);
  else SendRecords();
}

void SendRecords() {
  assert(host::OnBreakThread());
  if (aside.load(std::memory_order_relaxed)) {
    AwaitAllSent();
    return;
  }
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
  if (aside.load(std::memory_order_relaxed)) EndWriter();
  if (stream.complete < stream.expected) ReleaseRoom();
  room_reserved.store(false);
  stream.first_done = false;
  break_handle.store(-1);
}

std::uint64_t RecordsComplete() { return stream.complete; }

namespace {

// The break handler's wait for the writer: its create and any write in
// flight done, and none begun after. The records' own steps would have
// failed before the break came where the writer's did: the end is then
// their failure report. Async-signal-safe.
void StopWriterOnBreak() {
  writer.stopping.store(true);
  while (writer.create.load() == kCreating || writer.busy.load()) std::this_thread::yield();
  const RecordStatement& s = stream.statement;
  if (writer.create.load() == kRefused) {
    run::ReportStatementFailure(run::err::kCreateOrOpen, s.statement, *s.routine);
  }
  if (writer.failed.load()) {
    ReleaseRoom();
    run::ReportStatementFailure(run::err::kRecordWrite, s.statement, *s.routine);
  }
}

}  // namespace

void SendOnBreak() {
  if (aside.load()) StopWriterOnBreak();
  const int handle = break_handle.load();
  if (handle < 0) return;
  std::size_t done = sent.load();
  const std::size_t end = committed.load();
  std::atomic_signal_fence(std::memory_order_acquire);
  while (done < end) {
    const long written = host::WriteFile(handle, buffer + done % stream.capacity,
                                         WriteSpan(done, end, stream.largest_write));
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
