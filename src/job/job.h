// The escape-time job: the run sequence, the parameter intake, the step
// table, the scan and the result blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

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

// The step thresholds from ZIRKO.DAT, counted from 1. The table grows with
// the lines actually read, so it holds threshold 1 to NST once loaded.
struct StepTable {
  std::int32_t NST = 0;
  std::vector<float> thresholds;  // thresholds[K - 1] is threshold K
  float Threshold(std::int32_t k) const { return thresholds[static_cast<std::size_t>(k - 1)]; }
};
extern StepTable STEPS;

// Values per result record.
constexpr int NV = 32;

// The input files, their channels, and the reads the job makes of them: the
// value's name, the statement that reads it, whether it is an integer, and
// its field layout (empty for a free-form read of a real).
constexpr std::string_view kParameterFileName = "PLAVEN.INP";
constexpr std::string_view kStepFileName = "ZIRKO.DAT";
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

// Folds a stretch's MINR and MAXR candidates into Scan.MINR and Scan.MAXR:
// the smallest and largest R of its bounded points under the same strict
// comparisons as ClassifyBounded, from +infinity and -infinity (which leave
// the summary as it is when the stretch has no bounded point). Stretches
// folded in scan order give the summary of the points one by one.
void FoldBounds(float minr, float maxr);

// The scan stage of the run sequence: ScanGrid, unless the process entry
// replaced it before RunJob (the ranks of a job spread over several
// processes hand out the grid instead). It must hand every value to
// PutValue or PutValues in scan order and leave MINR and MAXR as ScanGrid
// does.
using GridScanner = void (*)();
extern GridScanner ScanStage;

// One grid point's iteration: the pass count of its escape (1 to passes),
// or 0 when it stayed bounded; `r` is the squared modulus stored in the
// last pass made (left unchanged when no pass is made).
std::int16_t IteratePoint(float cx, float cy, std::int32_t passes, float rmax, float& r);

// The number of passes a point gets: the low 16 bits of MAX, as signed.
std::int32_t PassCount(std::int32_t max);

// A bounded point's value, minus its step class, updating MINR and MAXR.
std::int16_t ClassifyBounded(float r, const StepTable& steps, ScanSummary& summary);

// The grid positions: step times spacing plus origin, in extended
// precision, stored to 32 bits.
inline float GridPosition(std::int32_t index, float spacing, float origin) {
  using Extended = long double;
  return static_cast<float>(Extended(index) * Extended(spacing) + Extended(origin));
}
float GridSpacing(float low, float high, std::int32_t count);

}  // namespace job
