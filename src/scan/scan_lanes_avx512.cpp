// The 8-lane AVX-512 form of the lanes: the lanes' code compiled for AVX-512 (F, DQ, BW, VL), in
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
#pragma GCC target("avx2,fma,avx512f,avx512dq,avx512bw,avx512vl")

#include "scan/lanes_avx512.h"
#include "scan/lane_passes.h"
#include "scan/lane_iteration.h"

namespace job::lanes {

void IterateRangeAvx512(const ScanRequest& request, std::int64_t begin, std::int64_t end,
                      PointOutcome* outcomes, ScanStats& stats, const float* columns) {
  Lanes<Avx512Form>::IterateRange(request, begin, end, outcomes, stats, columns);
}

LanePass PassInAvx512Lanes(float zx, float zy, float cx, float cy, float rmax) {
  return Lanes<Avx512Form>::OnePass(zx, zy, cx, cy, rmax);
}

LaneBlock BlockInAvx512Lanes(float zx, float zy, float cx, float cy, float rmax, int lane) {
  return Lanes<Avx512Form>::OneBlock(zx, zy, cx, cy, rmax, lane);
}

}  // namespace job::lanes

#pragma GCC pop_options
