// The scan as a computation on its own: its inputs, the outcome of each
// grid point, and the ways to run it. The job hands the outcomes to the
// result blocks; the tests and the benchmark keep them in memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job/job.h"

namespace job {

// What one scan needs, as the preparation leaves it.
struct ScanRequest {
  std::int32_t nx = 0;      // columns (none when 0 or negative)
  std::int32_t ny = 0;      // rows (none when 0 or negative)
  std::int32_t passes = 0;  // P, the passes per point (none when below 1)
  float rmax = 0.0f;
  float xmin = 0.0f;
  float ymin = 0.0f;
  float dx = 0.0f;
  float dy = 0.0f;
  float r_before = 0.0f;  // R as left by the passes made before the scan
};

// The grid points of a request, in scan order.
std::int64_t PointCount(const ScanRequest& request);

// One grid point's outcome: the pass of its escape (1 to P), or 0 when it
// stayed bounded; and R, the squared modulus stored in the last pass made in
// the run (for a point that made no pass, the R it found).
struct PointOutcome {
  std::int16_t pass = 0;
  float r = 0.0f;
};

// Receives the outcomes in scan order, one record's worth (NV points) at a
// time; only the last batch of a grid that is not a multiple of NV is
// shorter. Always called on the thread that runs the scan.
using OutcomeSink = std::function<void(const PointOutcome* outcomes, std::size_t count)>;

// The literal scan: one point after another, each with IteratePoint.
void ScanLiteral(const ScanRequest& request, const OutcomeSink& sink);

// The forms of the vector lanes, narrowest first: none (each point with the
// literal sub-steps), four lanes of AVX2, eight lanes of AVX-512. A scan
// uses the widest form the processor runs, or a narrower one asked for.
enum class LaneForm : int { kPlain = 0, kAvx2 = 1, kAvx512 = 2 };
constexpr LaneForm kLaneForms[] = {LaneForm::kAvx512, LaneForm::kAvx2, LaneForm::kPlain};

// The form's name as PLAVEN_LANES gives it: "avx512", "avx2", "plain".
const char* LaneFormName(LaneForm form);

// Whether this processor runs the form (the plain one runs everywhere).
bool ProcessorRuns(LaneForm form);

// The widest form this processor runs that is no wider than `widest`.
LaneForm UsableLaneForm(LaneForm widest);

// The form of that name, if any; and the value of PLAVEN_LANES (an empty
// one counts as unset).
std::optional<LaneForm> LaneFormNamed(std::string_view name);
std::optional<std::string> LaneSettingText();

// The widest form PLAVEN_LANES allows: the one it names, or AVX-512 when it
// is unset or empty (a value that names no form counts as unset here; the
// job stops on it before its first statement, see CheckLaneSetting).
LaneForm LaneFormFromEnvironment();

// Which lanes a scan may use: `true`, the widest form PLAVEN_LANES allows;
// `false`, none (the plain form); or a form, the widest to use. Of these,
// the scan takes the widest form the processor runs.
class LaneChoice {
 public:
  constexpr LaneChoice(bool lanes)  // NOLINT: a plain yes or no reads best
      : setting_(lanes), widest_(lanes ? LaneForm::kAvx512 : LaneForm::kPlain) {}
  constexpr LaneChoice(LaneForm widest) : setting_(false), widest_(widest) {}  // NOLINT
  LaneForm Widest() const { return setting_ ? LaneFormFromEnvironment() : widest_; }

 private:
  bool setting_;  // the widest form is PLAVEN_LANES's
  LaneForm widest_;
};

// How the fast scan runs.
struct ScanOptions {
  int threads = 1;           // 1: everything on the calling thread, in scan order;
                             // at most one worker per CPU the process may use
  LaneChoice lanes = true;   // vector lanes where the processor has them
};

// What the fast scan did, for the benchmark and the tests.
struct ScanStats {
  std::uint64_t passes = 0;           // passes made, over all points
  std::uint64_t fallback_passes = 0;  // passes the lanes could not decide
  bool used_lanes = false;
  LaneForm form = LaneForm::kPlain;   // the form of lanes the scan used
};

// The fast scan: bands of records on `threads` threads, each band's points
// in vector lanes when asked and available. Outcomes are exactly those of
// ScanLiteral, handed to `sink` in the same order.
ScanStats ScanFast(const ScanRequest& request, const ScanOptions& options,
                   const OutcomeSink& sink);

// The fast scan of the points [begin, end) of the grid (scan-order indices,
// `begin` a multiple of NV): their outcomes, exactly those of ScanLiteral
// for the same points, handed to `sink` in scan order, NV at a time from
// `begin` (only the last batch may be shorter). ScanFast is the whole grid.
ScanStats ScanFastRange(const ScanRequest& request, std::int64_t begin, std::int64_t end,
                        const ScanOptions& options, const OutcomeSink& sink);

// A stretch of finished values, in scan order: each point's value as the
// job gives it (the pass of its escape, or minus its step class), the
// smallest and largest R of its bounded points under the strict comparisons
// of ClassifyBounded, from +infinity and -infinity (see FoldBounds), and R
// after its last point.
struct ValueStretch {
  const std::int16_t* values = nullptr;
  std::size_t count = 0;
  float minr = 0.0f;
  float maxr = 0.0f;
  float r = 0.0f;
};

// Receives the stretches in scan order, on the thread that runs the scan.
// While that thread waits for the next stretch it calls the sink with an
// empty one (count 0) at least every kIdleCall, so that the sink can send
// what it holds.
using ValueSink = std::function<void(const ValueStretch&)>;
constexpr std::chrono::milliseconds kIdleCall{20};

// The fast scan with the values finished by the threads that compute them:
// the values of ScanLiteral's outcomes under `steps`, whole stretches of
// records (only the last one may end inside a record).
ScanStats ScanFastValues(const ScanRequest& request, const StepTable& steps,
                         const ScanOptions& options, const ValueSink& sink);

// The values of `count` outcomes under `steps`, into `values`, with their
// stretch's MINR and MAXR candidates.
void FinishValues(const PointOutcome* outcomes, std::size_t count, const StepTable& steps,
                  std::int16_t* values, float& minr, float& maxr);

// The thread count of the job: PLAVEN_THREADS when it holds a whole number
// from 1 to 1024, else the CPUs the process may run on.
int ThreadsFromEnvironment();

// The threads worth starting for `points` of at most `passes` passes each,
// of `threads` at hand: no more than the bands of the fast scan that the
// most work the points can take would fill, so that a small grid is done on
// the calling thread in less time than starting workers would take.
int ThreadsWorthStarting(std::int64_t points, std::int32_t passes, int threads);

// Whether this processor runs any form of vector lanes.
bool LanesAvailable();

// -- The pieces of the fast scan ---------------------------------------------

// Iterates the points [begin, end) of the grid (scan-order indices) into
// outcomes[0 .. end - begin). P must be at least 1. `columns`, when not
// nullptr, holds the real parts of the grid's columns (ColumnTable).
void IterateRangeLiteral(const ScanRequest& request, std::int64_t begin, std::int64_t end,
                         PointOutcome* outcomes, ScanStats& stats, const float* columns);

// The iteration of a range in a form of lanes, with the signature of
// IterateRangeLiteral, which is the plain form's. Only for a form the
// processor runs.
using RangeIteration = void (*)(const ScanRequest&, std::int64_t, std::int64_t, PointOutcome*,
                                ScanStats&, const float*);
RangeIteration IterationIn(LaneForm form);

// The real parts of the columns of a request, GridPosition of each, made
// once for a scan; empty for a grid wider than kColumnTable, whose points
// compute theirs one by one.
constexpr std::int32_t kColumnTable = 1 << 16;
std::vector<float> ColumnTable(const ScanRequest& request);

// The grid point of a scan-order index.
struct GridPoint {
  float cx;
  float cy;
};
GridPoint PointAt(const ScanRequest& request, std::int64_t index);

// One pass of the literal sub-steps (a to f) on z = (zx, zy): stores R and
// returns true when the point escapes in it; otherwise advances z.
bool IteratePass(float& zx, float& zy, float cx, float cy, float rmax, float& r);

// One pass of one iterate as the vector lanes make it, for the tests of
// their decisions: the new iterate (z unchanged when it escapes), whether it
// escapes, whether the common pass settled it, and whether the literal
// sub-steps had to make it. Only for a form of vector lanes that the
// processor runs.
struct LanePass {
  float zx, zy;
  bool escaped, common, fallback;
};
LanePass PassInLanes(LaneForm form, float zx, float zy, float cx, float cy, float rmax);

// The job's request, from its parameters and the scan summary.
ScanRequest JobScanRequest();

// The job's scan with the literal path, for comparisons.
void ScanGridLiteral();

}  // namespace job
