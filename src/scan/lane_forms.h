// The forms of the vector lanes, each in a file of its own compiled for its
// instruction set: the 8-lane AVX-512 form, the 4-lane AVX2 form. The scan
// chooses one at run time (scan_lanes.cpp); this header is the part the
// forms share that needs no vector instructions.
#pragma once

#include <cstdint>

#include "scan/scan_internal.h"

namespace job::lanes {

// The points [begin, end) of the grid through the lanes of each form, as
// IterateRangeLanes: only where the processor runs the form.
void IterateRangeAvx512(const ScanRequest& request, std::int64_t begin, std::int64_t end,
                        PointOutcome* outcomes, ScanStats& stats, const float* columns);
void IterateRangeAvx2(const ScanRequest& request, std::int64_t begin, std::int64_t end,
                      PointOutcome* outcomes, ScanStats& stats, const float* columns);

// One pass as the lanes of each form make it, as PassInLanes.
LanePass PassInAvx512Lanes(float zx, float zy, float cx, float cy, float rmax);
LanePass PassInAvx2Lanes(float zx, float zy, float cx, float cy, float rmax);

// One block of common passes as the lanes of each form make it, as
// BlockInLanes (`lane` taken modulo the form's lanes).
LaneBlock BlockInAvx512Lanes(float zx, float zy, float cx, float cy, float rmax, int lane);
LaneBlock BlockInAvx2Lanes(float zx, float zy, float cx, float cy, float rmax, int lane);

// Whether the points [begin, begin + count) of the grid form a normal band
// (lane_rounding.h): RMAX at most 2^100, and every point's c as
// NormalColumn and NormalRow ask.
bool InNormalBand(const ScanRequest& request, const float* columns, std::int64_t begin,
                  std::int64_t count);
bool InNormalColumn(float cx);
bool InNormalRow(float cy);

}  // namespace job::lanes
