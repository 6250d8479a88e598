// The 4-lane AVX2 form of the lanes: the lanes' code compiled for AVX2, in
// this file only, so that the rest of the program runs on any processor.
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "scan/lane_forms.h"
#include "scan/lane_rounding.h"
#include "scan/scan.h"

#pragma GCC push_options
#pragma GCC target("avx2,fma")

#include "scan/lanes_avx2.h"
#include "scan/lane_passes.h"
#include "scan/lane_iteration.h"

namespace job::lanes {

void IterateRangeAvx2(const ScanRequest& request, std::int64_t begin, std::int64_t end,
                      PointOutcome* outcomes, ScanStats& stats, const float* columns) {
  Lanes<Avx2Form>::IterateRange(request, begin, end, outcomes, stats, columns);
}

LanePass PassInAvx2Lanes(float zx, float zy, float cx, float cy, float rmax) {
  return Lanes<Avx2Form>::OnePass(zx, zy, cx, cy, rmax);
}

LaneBlock BlockInAvx2Lanes(float zx, float zy, float cx, float cy, float rmax, int lane) {
  return Lanes<Avx2Form>::OneBlock(zx, zy, cx, cy, rmax, lane);
}

}  // namespace job::lanes

#pragma GCC pop_options
