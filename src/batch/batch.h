// Batched record writes: the records of one unformatted write statement,
// gathered in memory and handed to the system in large writes instead of
// one write per record.
//
// The file holds at every end exactly what one write per record can leave:
//   - a normal end, a stop or a failure report after the records: every
//     completed record is sent before the channel's close (EndRecords);
//   - a write that takes fewer bytes than asked: the rest goes on in the
//     next write, as the next record's own write would go on; only a write
//     that fails (or takes nothing) fails, with the failure report of the
//     write statement (3085). A file-size limit or a full disk fails so at
//     the write after the short one, with the same bytes in the file as the
//     record's own write leaves: the records before it and the part of it
//     the system took;
//   - the break: the handler sends what is completed before its message
//     (SendOnBreak, async-signal-safe). Where that send fails, the records'
//     own writes would have failed before the break came: the end is the
//     statement's failure report. Where the file is a pipe that is full,
//     the records that do not fit stay unsent, as one write per record
//     leaves those it was waiting to write.
// A write never waits with the break held back: on a pipe or a terminal the
// writes take what fits and the send waits for room with the break let
// through, so a break or a stop and continue ends or resumes the run as it
// would one write per record. Writes to a pipe carry whole records that it
// takes whole, so it never holds a torn record at a break.
// Only a kill the job cannot catch finds completed records still in
// memory; the file then holds a prefix of whole records, with at most one
// torn record, as before.
//
// The disk room of the records to come is set aside at the first record,
// without changing the file's size or bytes (writes into room set aside
// cost the file system less). The ends above give back what the records
// did not fill; any other end (a kill, another statement's failure report)
// leaves that room, never a byte, beyond the file's end.
//
// A batch is sent when it reaches kBatchBytes, and when its oldest record
// has waited kLongestHold (checked as records arrive, and by SendIfDue), so
// a viewer of the growing file sees it grow.
//
// One writing thread puts the records: the thread the break handler runs
// on (the process's break reaches only it).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "io/io.h"
#include "run/run.h"

namespace batch {

// The write statement whose records are gathered: its number and routine
// (for its failure reports), its channel and the items of each record.
struct RecordStatement {
  std::uint16_t statement = 0;
  const run::Routine* routine = nullptr;
  io::Channel channel = 0;
  std::size_t items = 0;
};

constexpr std::size_t kBatchBytes = std::size_t{1} << 20;
constexpr std::chrono::milliseconds kLongestHold{50};

// Starts gathering the records of `statement` (its channel open), of which
// `expected` are to come when known (0 when not): the room of that many is
// set aside in a regular file at the first record, and given back wherever
// fewer end in it.
void BeginRecords(const RecordStatement& statement, std::uint64_t expected = 0);

// `records` completed records of the statement's item count, one after the
// other. The first one goes through the statement's own steps (the file is
// created anew at the first record, the form and the record length are
// checked) and raises their failures as the statement does.
void PutRecords(const std::int16_t* items, std::size_t records);

// Sends the gathered records when the oldest has waited kLongestHold.
void SendIfDue();

// Sends every gathered record; a failure is the statement's report.
void SendRecords();

// Sends every gathered record and stops gathering (before the close).
void EndRecords();

// The records completed since BeginRecords.
std::uint64_t RecordsComplete();

// The break handler's part: sends the completed records that are not yet
// in the file. Async-signal-safe.
void SendOnBreak();

}  // namespace batch
