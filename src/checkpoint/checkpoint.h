// Checkpoints: a run started with PLAVEN_CHECKPOINT=FILE keeps FILE up to
// date with what a later run needs to continue it exactly, and a run that
// finds a FILE made for its inputs continues after the records it counts.
//
// FILE (see checkpoint/image.h) names the inputs it belongs to (digests of
// PLAVEN.INP and ZIRKO.DAT, the maximum record length), how many whole
// records PLAVEN.BIN holds and a digest of them, and the bits of MINR, MAXR
// and R after those records. Folding the rest of the grid into that MINR
// and MAXR with the scan's strict comparisons keeps the first of equal
// values (signed zeros) and never takes a not-a-number, as one whole run
// does.
//
// FILE is replaced in one step (FILE.tmp written, then renamed over FILE)
// and only once the records it counts are in PLAVEN.BIN: at a boundary of
// the values the scan hands on, once kRecordsBetween records or kLongestLag
// have passed since the last one; at the break; and after the last record.
// A kill at any moment leaves the last FILE, which may count fewer records
// than the file holds (the next run cuts the file back to them); a failure
// report, a full disk among them, leaves the last FILE that could be
// written. The normal end removes it. FILE is not forced to the disk: after
// a crash of the machine it may count records the disk lost, and the
// records' digest then keeps the next run from using it.
//
// Nothing of this happens, not one system call, when PLAVEN_CHECKPOINT is
// not set (or set to nothing).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "batch/batch.h"
#include "io/io.h"

namespace checkpoint {

// How far FILE may lag the records written: about one full record batch,
// or a second of a deep run's work.
constexpr std::uint64_t kRecordsBetween = 16384;
constexpr std::chrono::seconds kLongestLag{1};

// The environment setting.
constexpr char kVariable[] = "PLAVEN_CHECKPOINT";

// The bits of the summary after a checkpoint's records.
struct Summary {
  std::uint32_t minr = 0;
  std::uint32_t maxr = 0;
  std::uint32_t r = 0;
};

// The job's files, as the job names them, and the items of its records.
struct JobFiles {
  std::string_view parameter_file;  // PLAVEN.INP
  std::string_view step_file;       // ZIRKO.DAT
  std::string_view result_file;     // PLAVEN.BIN
  std::size_t record_items = 0;
};

// Before the job's first statement: reads the setting; when it is set,
// checks FILE against the inputs and the result file and writes one line
// on standard error, before any console line, when it continues
// ("plaven: checkpoint FILE: continuing at record N") or when a FILE is
// found and not used, saying why (the run then starts from the first
// record). A setting that cannot be used (FILE not a regular file, FILE one
// of the job's own files, FILE.tmp cannot be made beside it) ends the run
// with one line and status 2, before any file of the job is touched.
void Settle(const JobFiles& files);

// Whether this run keeps a checkpoint.
bool Kept();

// The records of PLAVEN.BIN the run continues after (0: from the first),
// and the summary after them.
std::uint64_t ContinuedRecords();
Summary ContinuedSummary();

// With the result file's channel open and its record gathering begun
// (batch::BeginRecords): the break now also writes FILE. When continuing,
// the channel's file is opened at the system level, cut to the continued
// records and positioned after them; a file that can no longer be opened,
// or is shorter by now, is the failure 3012 of the record statement, as
// its first record would meet.
void BeginRecords(const batch::RecordStatement& statement);

// `count` finished values (whole records) have gone to the result blocks,
// and the summary is `after`: the checkpoint moves past them, and is
// written when due.
void Extend(const std::int16_t* values, std::size_t count, const Summary& after);

// Before the result file's close, with every record sent: FILE for all of
// them; the break writes none any more (the file it checks against is
// closed).
void EndRecords();

// The normal end: FILE is removed (and the break writes none any more).
void Finish();

}  // namespace checkpoint
