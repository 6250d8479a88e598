// The fast exact scan: z = z^2 + c from z = c for every point of a grid,
// each point's value finished as the job stores it. The scan hands out
// finished values for any range of whole records, on its own workers, in
// scan order; the job, the ranks and the benchmarks all take that output.
// The literal arithmetic of one point, which the scan must match to the
// bit, is here too: the job's literal stage runs it point after point.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace job {

// Values per result record: the scan hands out whole records.
constexpr int NV = 32;

// The step thresholds, counted from 1. The job's table grows with the lines
// it reads, so it holds threshold 1 to NST once loaded.
struct StepTable {
  std::int32_t NST = 0;
  std::vector<float> thresholds;  // thresholds[K - 1] is threshold K
  float Threshold(std::int32_t k) const { return thresholds[static_cast<std::size_t>(k - 1)]; }
};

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

// The grid positions: step times spacing plus origin, in extended
// precision, stored to 32 bits.
inline float GridPosition(std::int32_t index, float spacing, float origin) {
  using Extended = long double;
  return static_cast<float>(Extended(index) * Extended(spacing) + Extended(origin));
}
float GridSpacing(float low, float high, std::int32_t count);

// The number of passes a point gets: the low 16 bits of MAX, as signed.
std::int32_t PassCount(std::int32_t max);

// One grid point's iteration: the pass count of its escape (1 to passes),
// or 0 when it stayed bounded; `r` is the squared modulus stored in the
// last pass made (left unchanged when no pass is made).
std::int16_t IteratePoint(float cx, float cy, std::int32_t passes, float rmax, float& r);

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
  // For the tests: counted up, as it happens, each time a worker finds the
  // slot of the next band not yet handed on and waits for it.
  std::atomic<std::uint64_t>* slot_waits = nullptr;
};

// What the fast scan did, for the benchmark and the tests.
struct ScanStats {
  std::uint64_t passes = 0;           // passes made, over all points
  std::uint64_t fallback_passes = 0;  // passes the lanes could not decide
  bool used_lanes = false;
  LaneForm form = LaneForm::kPlain;   // the form of lanes the scan used
  // The system had no memory even for a band of one record on the calling
  // thread: nothing was handed on.
  bool lacked_memory = false;
};

// A stretch of finished values, in scan order: each point's value as the
// job gives it (the pass of its escape, or minus its step class), the
// smallest and largest R of its bounded points under strict comparisons,
// from +infinity and -infinity (folded in scan order they give the summary
// of the points one by one), and R after its last point.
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
// what it holds (the job's sink: records that have waited the record
// batch's longest hold, well above kIdleCall; job/blocks.cpp checks it).
using ValueSink = std::function<void(const ValueStretch&)>;
constexpr std::chrono::milliseconds kIdleCall{20};

// The fast scan of the points [begin, end) of the grid (scan-order indices,
// `begin` a multiple of NV): bands of records on `threads` threads, each
// band's points in vector lanes when asked and available, its values
// finished under `steps` by the thread that computed it. The values are
// those of the literal scan, in whole stretches of records (only the last
// one may end inside a record). Short of memory the scan runs on fewer
// threads, then in shorter bands on the calling thread alone; with no
// memory for one record's band it hands on nothing and says so.
ScanStats ScanValues(const ScanRequest& request, std::int64_t begin, std::int64_t end,
                     const StepTable& steps, const ScanOptions& options, const ValueSink& sink);

// The literal scan of the grid from the point `begin` (a multiple of NV)
// to its end: one point after another, each with IteratePoint, on the
// calling thread; one record a stretch.
void ScanLiteralValues(const ScanRequest& request, std::int64_t begin, const StepTable& steps,
                       const ValueSink& sink);

// The threads worth starting for `points` of at most `passes` passes each,
// of `threads` at hand: no more than the bands of the fast scan that the
// most work the points can take would fill, so that a small grid is done on
// the calling thread in less time than starting workers would take.
int ThreadsWorthStarting(std::int64_t points, std::int32_t passes, int threads);

}  // namespace job
