// The result blocks: values gathered 32 at a time, one record per block,
// in PLAVEN.BIN on channel 11.
//
// PutValue writes each record at once, as its own write statement; the
// fast scan's PutValues hands whole records to the record batch, which
// sends them in large writes with the same file at every end. A run takes
// one of the two paths.
#include <bit>
#include <cassert>

#include "batch/batch.h"
#include "checkpoint/checkpoint.h"
#include "job/job.h"
#include "job/statements.h"
#include "progress/progress.h"
#include "scan/scan.h"

namespace job {

// While the scan has no values to hand on, its idle calls (kIdleCall) are
// what lets the batch send records that have waited kLongestHold; a record
// then waits at most kLongestHold + kIdleCall, so the idle calls must come
// well within the hold.
static_assert(kIdleCall * 2 <= batch::kLongestHold,
              "the scan's idle calls serve the batch's hold");

BlockBuffer Blocks;

namespace {
constexpr io::Channel kResultChannel = 11;
constexpr std::uint16_t kRecordStatement = 143;

// The record path a run has taken, checked in debug builds: one write per
// record (PutValue) or the record batch (PutValues), never both, since the
// batch would write its records after the ones written at once.
enum class RecordPath { kNone, kOneWrite, kBatch };
[[maybe_unused]] RecordPath record_path = RecordPath::kNone;

void TakePath([[maybe_unused]] RecordPath path) {
  assert(record_path == RecordPath::kNone || record_path == path);
#ifndef NDEBUG
  record_path = path;
#endif
}

void PutBlock() {
  batch::PutRecords(Blocks.slots, 1);
  Blocks.fill = 0;
}

}  // namespace

void OpenResultFile() {
  OpenOrStop(83, run::PLAVEN, kResultChannel,
             {.file_name = kResultFileName, .mode = "WRITE", .form = "UNFORMATTED"},
             "error opening outfile plaven.bin");
  const batch::RecordStatement records = {kRecordStatement, &run::PLAVEN, kResultChannel, NV};
  batch::BeginRecords(records, RecordsLeft());
  checkpoint::BeginRecords(records);
}

void PutValues(const std::int16_t* values, std::size_t count) {
  TakePath(RecordPath::kBatch);
  const std::uint64_t complete = batch::RecordsComplete();
  std::size_t k = 0;
  while (Blocks.fill > 0 && k < count) {
    Blocks.slots[Blocks.fill++] = values[k++];
    if (Blocks.fill == NV) PutBlock();
  }
  const std::size_t records = (count - k) / NV;
  batch::PutRecords(values + k, records);
  for (k += records * NV; k < count; ++k) Blocks.slots[Blocks.fill++] = values[k];
  batch::SendIfDue();
  progress::Advance(batch::RecordsComplete() - complete);
}

void SendWaitingRecords() { PutValues(nullptr, 0); }

void PutStretch(const std::int16_t* values, std::size_t count, float minr, float maxr) {
  PutValues(values, count);
  FoldBounds(minr, maxr);
  KeepCheckpoint(values, count);
}

void KeepCheckpoint(const std::int16_t* values, std::size_t count) {
  if (!checkpoint::Kept()) return;
  checkpoint::Extend(values, count,
                     {std::bit_cast<std::uint32_t>(Scan.MINR),
                      std::bit_cast<std::uint32_t>(Scan.MAXR),
                      std::bit_cast<std::uint32_t>(Scan.R)});
}

void PutValue(std::int16_t value) {
  TakePath(RecordPath::kOneWrite);
  Blocks.fill = static_cast<std::int16_t>(Blocks.fill + 1);
  Blocks.slots[Blocks.fill - 1] = value;
  if (Blocks.fill >= NV) {
    io::BeginRecordWrite(kRecordStatement, run::PLAVEN, kResultChannel);
    for (std::int16_t slot : Blocks.slots) io::PutInt16(slot);
    io::EndRecordWrite();
    progress::Advance();
    Blocks.fill = 0;
  }
}

void FailForResultMemory() {
  batch::SendRecords();
  run::BeginStatement(kRecordStatement, run::PLAVEN);
  run::RaiseFailure(run::err::kNoMemoryBuffer);
}

void CloseResultFile() {
  batch::EndRecords();
  checkpoint::EndRecords();
  io::CloseChannel(152, run::PLAVEN, kResultChannel);
}

}  // namespace job
