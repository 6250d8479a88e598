// The escape-time job: the run sequence, the parameter intake, the step
// table, the scan stage (the job's globals as a request to the scan, see
// scan/scan.h) and the result blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scan/scan.h"

namespace job {

// The parameters that all stages share, from PLAVEN.INP.
struct JobParameters {
  std::int32_t NX = 0;    // grid columns
  std::int32_t NY = 0;    // grid rows
  std::int32_t MAX = 0;   // iteration limit, used as a 16-bit pass count
  float RMAX = 0.0f;      // escape threshold for the squared modulus
  float XMIN = 0.0f;      // real part of the first column
  float XMAX = 0.0f;      // real part of the last column
  float YMIN = 0.0f;      // imaginary part of the first row
  float YMAX = 0.0f;      // imaginary part of the last row
};
extern JobParameters Parameters;

// The step thresholds from ZIRKO.DAT (see StepTable).
extern StepTable STEPS;

// The input files, their channels, and the reads the job makes of them: the
// value's name, the statement that reads it, whether it is an integer, and
// its field layout (empty for a free-form read of a real).
constexpr std::string_view kParameterFileName = "PLAVEN.INP";
constexpr std::string_view kStepFileName = "ZIRKO.DAT";
constexpr std::string_view kResultFileName = "PLAVEN.BIN";
constexpr std::int32_t kParameterChannel = 10;
constexpr std::int32_t kStepChannel = 12;

struct ValueRead {
  std::string_view name;
  std::uint16_t statement;
  bool integer;
  std::string_view layout;
};

// PLAVEN.INP, in the order read; indices for the intake's own use.
enum ParameterIndex { kReadNX, kReadNY, kReadMAX, kReadRMAX, kReadXMIN, kReadXMAX,
                      kReadYMIN, kReadYMAX, kReadNST, kParameterReadCount };
inline constexpr ValueRead kParameterReads[kParameterReadCount] = {
    {"NX", 35, true, "(I10)"},      {"NY", 36, true, "(I10)"},
    {"MAX", 42, true, "(I10)"},     {"RMAX", 46, false, "(F18.9)"},
    {"XMIN", 49, false, "(F20.10)"}, {"XMAX", 50, false, ""},
    {"YMIN", 51, false, ""},        {"YMAX", 52, false, "(F20.10)"},
    {"NST", 56, true, "(I10)"}};
// ZIRKO.DAT: this read, once for each threshold.
inline constexpr ValueRead kThresholdRead = {"threshold", 177, false, "(F20.10)"};

// The grid-size check after NX and NY: NX times NY, formed exactly, must lie
// in the 32-bit signed range and be a whole multiple of NV (0 and negative
// multiples pass).
bool GridSizeFits(std::int32_t nx, std::int32_t ny);

// The values gathered for the next result record.
struct BlockBuffer {
  std::int16_t slots[NV] = {};  // slot 1 is slots[0]
  std::int16_t fill = 0;
};
extern BlockBuffer Blocks;

// The scan's summary and spacing, static for the run.
struct ScanSummary {
  float DX = 0.0f;
  float DY = 0.0f;
  float MINR = 0.0f;
  float MAXR = 0.0f;
  float R = 0.0f;  // the squared modulus of the last pass made in the run
};
extern ScanSummary Scan;

// Ends the run before the job's first statement, with one line on standard
// error and exit status 2, when PLAVEN_THREADS is set to anything but a
// whole number from 1 to 1024.
void CheckThreadSetting();

// The same for PLAVEN_LANES set to anything but avx512, avx2 or plain.
void CheckLaneSetting();

// The run sequence, from the entry to the stop. Never returns.
[[noreturn]] void RunJob();

// Stages, in the order the driver calls them.
void ReadParameters();        // PLAVEN.INP on channel 10
void RDSTEPS();               // ZIRKO.DAT on channel 12
void PrepareScan();           // DX, DY, MINR, MAXR
void OpenResultFile();        // PLAVEN.BIN on channel 11
void ScanGrid();              // every value to PutValue, in scan order
void CloseResultFile();

// The result blocks' value sink: a record each time 32 values gathered,
// written at once (one write per record).
void PutValue(std::int16_t value);

// Finished values, `count` of them in scan order, into the result blocks:
// each record completed goes to the record batch, which writes them in
// large writes (statement 143 and its failure reports as for PutValue). A
// run takes either this path or PutValue's. A call with no values lets the
// batch send the records that have waited long enough: a caller that waits
// for values calls it now and then.
void PutValues(const std::int16_t* values, std::size_t count);

// The call with no values, by its own name: the records that have waited
// long enough go to the file. A caller that waits for values (the ranks'
// hand-out) calls it now and then.
void SendWaitingRecords();

// A stretch of finished values of whole records, in scan order, with its
// MINR and MAXR candidates (see FoldBounds): into the result blocks and the
// summary, and into the checkpoint when one is kept. The scan stages hand
// their values on through this.
void PutStretch(const std::int16_t* values, std::size_t count, float minr, float maxr);

// The checkpoint's part of a stretch of whole records already in the
// result blocks and folded into the summary (PutStretch does it; a stage
// that writes its records one by one calls it itself).
void KeepCheckpoint(const std::int16_t* values, std::size_t count);

// A run that continues a checkpoint: the summary after its records (in
// place of PrepareScan's start values), and the first point the scan stage
// computes (0 for a run from the start).
void ContinueSummary();
std::int64_t ScanBegin();
// The records the scan stage completes, from ScanBegin() on.
std::uint64_t RecordsLeft();

// No memory for the values of the result records: the records completed go
// to the file, then statement 143's failure report, 3071 (the nearest the
// catalogue has: no memory for the record buffer).
[[noreturn]] void FailForResultMemory();

// Folds a stretch's MINR and MAXR candidates into Scan.MINR and Scan.MAXR
// (see ValueStretch): from +infinity and -infinity they leave the summary
// as it is when the stretch has no bounded point. Stretches folded in scan
// order give the summary of the points one by one.
void FoldBounds(float minr, float maxr);

// The scan stage of the run sequence: ScanGrid, unless the process entry
// replaced it before RunJob (the ranks of a job spread over several
// processes hand out the grid instead; the literal job scans literally). It
// must hand every value from ScanBegin() on to PutStretch (or to PutValue
// or PutValues) in scan order and leave MINR and MAXR as ScanGrid does.
using GridScanner = void (*)();
extern GridScanner ScanStage;

// The job's scan request, from its parameters and the scan summary.
ScanRequest JobScanRequest();

// The job's scan with the literal path, one write per record (PutValue).
void ScanGridLiteral();

// The thread count of the job: PLAVEN_THREADS when it holds a whole number
// from 1 to 1024, else the CPUs the process may run on.
int ThreadsFromEnvironment();

}  // namespace job
