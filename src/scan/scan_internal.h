// The scan's own pieces, for its files, its tests and the benchmarks: each
// point's outcome before it becomes a value, the range iterators, the
// column table, and the single passes of the lanes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "scan/scan.h"

namespace job {

// One grid point's outcome: the pass of its escape (1 to P), or 0 when it
// stayed bounded; and R, the squared modulus stored in the last pass made in
// the run (for a point that made no pass, the R it found).
struct PointOutcome {
  std::int16_t pass = 0;
  float r = 0.0f;
};

// The values of `count` outcomes under `steps`, into `values`, with their
// stretch's MINR and MAXR candidates (see ValueStretch): the one step from
// an outcome to the job's value, threshold after threshold for each
// bounded point.
void FinishValues(const PointOutcome* outcomes, std::size_t count, const StepTable& steps,
                  std::int16_t* values, float& minr, float& maxr);

// The step classes of a table, made once for a scan: a bounded point's
// class depends only on how many of the table's distinct thresholds its R
// exceeds, since the thresholds it exceeds are always the smallest ones.
// So a class is looked up from that count, made by comparing R with every
// threshold, with no branch that depends on R. A table of more than
// kMostThresholds distinct thresholds keeps to the walk over them.
class StepClasses {
 public:
  static constexpr std::size_t kMostThresholds = 32;
  explicit StepClasses(const StepTable& steps);
  // Minus the step class of an R above exactly `above` of the thresholds,
  // in 16 bits.
  std::int16_t MinusClassAbove(std::size_t above) const { return minus_class_[above]; }
  std::size_t count() const { return count_; }
  const float* thresholds() const { return thresholds_; }
  const StepTable& steps() const { return steps_; }
  bool looked_up() const { return looked_up_; }

 private:
  const StepTable& steps_;
  bool looked_up_ = false;
  std::size_t count_ = 0;
  float thresholds_[kMostThresholds];  // the distinct ones, ascending
  // minus_class_[n]: minus the class of an R above exactly n of them.
  std::int16_t minus_class_[kMostThresholds + 1];
};

// FinishValues with the classes looked up: the same values and candidates.
void FinishValues(const PointOutcome* outcomes, std::size_t count, const StepClasses& classes,
                  std::int16_t* values, float& minr, float& maxr);

// Receives the outcomes in scan order, one record's worth (NV points) at a
// time; only the last batch of a grid that is not a multiple of NV is
// shorter. Always called on the thread that runs the scan.
using OutcomeSink = std::function<void(const PointOutcome* outcomes, std::size_t count)>;

// The literal scan's outcomes: one point after another, each with
// IteratePoint, from the point `begin` (scan order, a multiple of NV) to the
// end of the grid.
void ScanLiteral(const ScanRequest& request, const OutcomeSink& sink, std::int64_t begin = 0);

// The fast scan's outcomes of the points [begin, end) (`begin` a multiple of
// NV), from the same bands as ScanValues: exactly those of ScanLiteral for
// the same points, handed to `sink` in scan order, NV at a time from
// `begin` (only the last batch may be shorter). ScanFast is the whole grid.
ScanStats ScanFastRange(const ScanRequest& request, std::int64_t begin, std::int64_t end,
                        const ScanOptions& options, const OutcomeSink& sink);
ScanStats ScanFast(const ScanRequest& request, const ScanOptions& options,
                   const OutcomeSink& sink);

// Whether this processor runs any form of vector lanes.
bool LanesAvailable();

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
// once for a scan; none for a grid wider than kColumnTable, or when the
// system has no memory for it: those points compute theirs one by one.
constexpr std::int32_t kColumnTable = 1 << 16;
std::unique_ptr<float[]> ColumnTable(const ScanRequest& request);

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

// One block of common passes of a normal band as the vector lanes make it,
// from z in lane `lane` (0 to 31) with points inside the set in the other
// lanes, for the tests of the checks of a block: z after its `passes`
// passes where every one of them held (`held`), else z as it was. `blocks` is false for a
// form that makes its common passes one at a time, and `passes` 0 where
// the pass could not be one of a normal band.
struct LaneBlock {
  float zx, zy;
  int passes;
  bool blocks, held;
};
LaneBlock BlockInLanes(LaneForm form, float zx, float zy, float cx, float cy, float rmax,
                       int lane);

}  // namespace job
