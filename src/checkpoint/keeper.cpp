// Keeping the checkpoint during a run: the state after each stretch of
// values handed on, written to FILE when due, at the break, and removed at
// the normal end.
//
// The state waits as a ready image in one of two slots: the writing thread
// fills the slot not named and then names it, so a break handler that
// interrupts it finds a complete image. A write checks first that the
// result file holds the image's records, then writes FILE.tmp and renames
// it to FILE. The writing thread holds the break back while it writes, so
// the handler never writes FILE.tmp at the same time; a write that fails
// (a full disk) leaves the FILE before it, which is still true.
#include <atomic>
#include <bit>
#include <cassert>

#include "checkpoint/checkpoint.h"
#include "checkpoint/state.h"
#include "host/host.h"

namespace checkpoint {

RunCheckpoint this_run;

std::string TemporaryName(const std::string& file) { return file + ".tmp"; }

namespace {

struct Slot {
  char image[kImageSize];
  std::uint64_t records = 0;
};

Slot slots[2];
std::atomic<int> latest{-1};         // the slot of the latest state, or -1
std::atomic<int> result_handle{-1};  // the result file, once open
std::atomic<long long> record_bytes{0};
std::atomic<bool> finished{false};
static_assert(std::atomic<int>::is_always_lock_free &&
              std::atomic<long long>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

batch::RecordStatement records_statement;
std::uint64_t written_records = 0;  // the records of the FILE written last
std::chrono::steady_clock::time_point written_at;

// FILE from `slot`, when the result file holds its records. Async-signal-safe.
void WriteSlot(const Slot& slot) {
  const int handle = result_handle.load();
  if (handle < 0) return;
  const long long size = host::FileSize(handle);
  if (size < 0 || static_cast<unsigned long long>(size) <
                      slot.records * static_cast<unsigned long long>(record_bytes.load())) {
    return;
  }
  const int out = host::CreateFile(this_run.temporary);
  if (out < 0) return;
  const long written = host::WriteFile(out, slot.image, kImageSize);
  const bool closed = host::CloseFile(out);
  if (written == static_cast<long>(kImageSize) && closed) {
    host::RenameFile(this_run.temporary, this_run.file);
  }
}

// The break handler's part: the completed records to the file, then FILE
// for the latest state. Async-signal-safe.
void WriteOnBreak() {
  batch::SendOnBreak();
  const int k = latest.load();
  if (k < 0 || finished.load()) return;
  std::atomic_signal_fence(std::memory_order_acquire);
  WriteSlot(slots[k]);
}

bool Due(std::uint64_t records, std::chrono::steady_clock::time_point now) {
  return records - written_records >= kRecordsBetween || now - written_at >= kLongestLag;
}

void WriteLatest(std::uint64_t records, std::chrono::steady_clock::time_point now) {
  // The records it counts reach the file first; a failing write is the
  // record statement's report.
  batch::SendRecords();
  host::HoldBreakSignals();
  WriteSlot(slots[latest.load()]);
  host::ReleaseBreakSignals();
  written_records = records;
  written_at = now;
}

// The result file of a continued run: opened as it is, cut to the records
// the run continues after, positioned after them.
void ContinueResultFile(const batch::RecordStatement& s) {
  run::BeginStatement(s.statement, *s.routine);
  const int handle = io::HandleForStatement(s.channel, io::FirstUse::Read);
  const long long size = static_cast<long long>(this_run.contents.records) *
                         static_cast<long long>(record_bytes.load());
  if (host::FileSize(handle) < size || !host::CutFile(handle, size) ||
      !host::SeekFile(handle, size)) {
    run::RaiseFailure(run::err::kCreateOrOpen);
  }
  result_handle.store(handle);
}

// The values' bytes as the records carry them.
void AbsorbValues(const std::int16_t* values, std::size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    this_run.records.Absorb(values, 2 * count);
  } else {
    for (std::size_t k = 0; k < count; ++k) {
      const auto bits = static_cast<std::uint16_t>(values[k]);
      const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(bits & 0xFF),
                                     static_cast<std::uint8_t>(bits >> 8)};
      this_run.records.Absorb(bytes, 2);
    }
  }
}

}  // namespace

bool Kept() { return this_run.kept; }

std::uint64_t ContinuedRecords() { return this_run.kept ? this_run.contents.records : 0; }

Summary ContinuedSummary() {
  return {this_run.contents.minr, this_run.contents.maxr, this_run.contents.r};
}

void BeginRecords(const batch::RecordStatement& statement) {
  if (!this_run.kept) return;
  records_statement = statement;
  record_bytes.store(static_cast<long long>(io::RecordSize(statement.items)));
  written_records = this_run.contents.records;
  written_at = std::chrono::steady_clock::now();
  if (this_run.contents.records > 0) ContinueResultFile(statement);
  run::SetBreakWork(WriteOnBreak);
}

void Extend(const std::int16_t* values, std::size_t count, const Summary& after) {
  if (!this_run.kept) return;
  assert(count % records_statement.items == 0);
  if (result_handle.load() < 0) {
    if (const io::OpenFileSlot* open = io::FindOpenFile(records_statement.channel)) {
      result_handle.store(open->handle);
    }
  }
  AbsorbValues(values, count);
  Contents& c = this_run.contents;
  c.records += count / records_statement.items;
  c.records_digest = this_run.records.Value();
  c.minr = after.minr;
  c.maxr = after.maxr;
  c.r = after.r;
  const int k = latest.load() == 0 ? 1 : 0;
  WriteImage(c, slots[k].image);
  slots[k].records = c.records;
  std::atomic_signal_fence(std::memory_order_release);
  latest.store(k);
  const auto now = std::chrono::steady_clock::now();
  if (Due(c.records, now)) WriteLatest(c.records, now);
}

void EndRecords() {
  if (!this_run.kept) return;
  // Every record is in the file: FILE for all of them, so that a failure
  // after the scan leaves only the end to run.
  if (latest.load() >= 0) {
    host::HoldBreakSignals();
    WriteSlot(slots[latest.load()]);
    host::ReleaseBreakSignals();
  }
  result_handle.store(-1);
}

void Finish() {
  if (!this_run.kept) return;
  finished.store(true);
  host::DeleteFile(this_run.file);
  host::DeleteFile(this_run.temporary);
}

}  // namespace checkpoint
