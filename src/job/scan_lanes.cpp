// A range of grid points in vector lanes: four points per 256-bit vector,
// several vectors at once, each pass in double precision, with the exact
// outcome of the extended sub-steps.
//
// Why double precision gives the extended results, and when it does not
// ----------------------------------------------------------------------
// ZX, ZY, CX and CY are 32-bit reals. A product of two of them (24-bit
// significands) has at most 48 significant bits, so X2e = ZX*ZX, Y2e = ZY*ZY
// and P = (ZX+ZX)*ZY are exact in double precision as they are in extended
// precision: the same real numbers (or the same infinities and not-a-number
// values). X2 = X2e rounded to 32 bits is then the same in both. Every finite
// value in play is a multiple of 2^-298 (a product of two multiples of
// 2^-149) and below 2^258 in magnitude, so no double or extended result
// underflows or overflows: each rounding to nearest of a precision of p bits
// has the relative error bound |RN(s) - s| <= 2^-p |RN(s)| and <= 2^-p |s|.
//
// Only the sums round differently. Let u = 2^-53 (double) and v = 2^-64
// (extended), s the exact sum, d its double result and e its extended one.
//
//   c (ZY):  s = P + CY, one rounding each. |e - d| <= |e - s| + |s - d|
//            <= v|s| + u|d| <= (v(1+u) + u)|d| < 2^-52 |d|.
//   d (ZX):  s1 = X2e - Y2e rounded to d1 (double) and e1 (extended), then
//            d2 = RN53(d1 + CX) and e2 = RN64(e1 + CX). With
//            |e1 - d1| <= (u+v)|s1| <= (u+v)(1+u)|d1|,
//            |e2 - d2| <= |e2 - (e1+CX)| + |e1 - d1| + |(d1+CX) - d2|
//                      <= v(|d1+CX| + |e1-d1|) + |e1-d1| + u|d2|
//                      <= (u+v)(1+u)(1+v)|d1| + (u + v(1+u))|d2|
//                      <  2^-52 (|d1| + |d2|).
//   e (Rt):  Y2e + X2, one rounding each: |e - d| < 2^-52 |d| as in c.
//
// So e lies in [d - b, d + b] with b = 2^-52 m, where m is |d| (c, e) or
// |d1| + |d2| (d). The lanes form lo = d - B and hi = d + B in double
// precision with B = 2^-51 RN(m) (a power-of-two scaling, exact); the
// roundings of RN(m) and of d +- B lose at most u(|d| + B) + u B, less than
// the 2^-52 m of slack between 2^-51 m and b, so lo <= e <= hi. Rounding to
// 32 bits is monotone (through the subnormal range and into the overflow
// to an infinity alike), so when lo and hi round to the same 32-bit real (the
// same bits, which tells -0 from +0), e rounds to it as well, and so does d,
// which the lanes store. For the escape test Rt > RMAX: hi not greater than
// RMAX proves that e is not (a not-a-number e fails the ordered test in both
// formats), and lo greater than RMAX proves that e is.
//
// Where the interval does not decide, the lanes look at the sums exactly:
// the error-free sum (Knuth's TwoSum, a + b = s + t exactly for a double s
// and t) shows when a double sum is exact (t = 0); then the extended sum is
// the same number and the double result stands (in d both sums must be
// exact). This keeps points such as c = -2, whose Rt is exactly RMAX = 4 in
// every pass, or c = -1, whose ZX cancels to exactly 0, in the lanes. A
// not-a-number result is the same in both formats (every operand is the same
// real or special value, and the special cases do not depend on the
// precision), so it stands too. A pass that is still undecided (an infinity
// in a sum, or a sum within about 2^-51 of its value from a rounding
// boundary of the 32-bit reals or from RMAX) is redone with the literal
// sub-steps for that one lane: a fallback pass, counted.
//
// The last pass of every point (its escape, or pass P) is made with the
// literal sub-steps as well: it gives the point's stored R exactly, and the
// lanes' decision that this is the last pass is proven as above.
//
// The arithmetic relies on the control state of start-up: round to nearest,
// all exceptions masked, no flush to zero; no fused operations are used.
#include <immintrin.h>

#include "job/job.h"
#include "job/scan_run.h"

#define PLAVEN_LANES __attribute__((target("avx2")))

namespace job {

bool LanesAvailable() { return __builtin_cpu_supports("avx2"); }

namespace {

constexpr int kWidth = 4;                    // points per vector
constexpr int kVectors = 3;                  // vectors iterated side by side
constexpr int kLanes = kWidth * kVectors;
constexpr double kBoundFactor = 0x1p-51;     // B = 2^-51 m, see above
constexpr double kEmptyLeft = __builtin_inf();  // an empty lane never ends

// The lanes between events: the vectors' contents, and which point of the
// range each lane holds (-1: none).
struct Lanes {
  alignas(32) double zx[kLanes];
  alignas(32) double zy[kLanes];
  alignas(32) double cx[kLanes];
  alignas(32) double cy[kLanes];
  alignas(32) double left[kLanes];  // passes after the current one
  std::int64_t point[kLanes];
};

// The range being worked through.
struct RangeWork {
  const ScanRequest& request;
  std::int64_t begin;
  std::int64_t count;
  PointOutcome* outcomes;
  ScanStats& stats;
  std::int64_t next = 0;  // the next point to load into a lane
  int active = 0;         // lanes holding a point
};

void LoadNextPoint(RangeWork& work, Lanes& lanes, int lane) {
  if (work.next >= work.count) {
    lanes.point[lane] = -1;
    lanes.zx[lane] = lanes.zy[lane] = lanes.cx[lane] = lanes.cy[lane] = 0.0;
    lanes.left[lane] = kEmptyLeft;
    return;
  }
  const GridPoint c = PointAt(work.request, work.begin + work.next);
  lanes.point[lane] = work.next++;
  lanes.zx[lane] = lanes.cx[lane] = c.cx;
  lanes.zy[lane] = lanes.cy[lane] = c.cy;
  lanes.left[lane] = work.request.passes - 1;
  ++work.active;
}

void FinishPoint(RangeWork& work, Lanes& lanes, int lane, std::int16_t pass, float r) {
  work.outcomes[lanes.point[lane]] = {pass, r};
  work.stats.passes += static_cast<std::uint64_t>(pass != 0 ? pass : work.request.passes);
  --work.active;
  LoadNextPoint(work, lanes, lane);
}

PLAVEN_LANES inline __m256d Abs(__m256d v) {
  return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
}

PLAVEN_LANES inline __m256d ToFloatGrid(__m256d v) {
  return _mm256_cvtps_pd(_mm256_cvtpd_ps(v));
}

// The double results of one pass.
struct PassSums {
  __m256d x2e, y2e, x2, p, zy_sum, zx_diff, zx_sum, rt;
};

PLAVEN_LANES inline PassSums Sums(__m256d zx, __m256d zy, __m256d cx, __m256d cy) {
  PassSums s;
  s.x2e = _mm256_mul_pd(zx, zx);
  s.y2e = _mm256_mul_pd(zy, zy);
  s.x2 = ToFloatGrid(s.x2e);
  s.p = _mm256_mul_pd(_mm256_add_pd(zx, zx), zy);
  s.zy_sum = _mm256_add_pd(s.p, cy);
  s.zx_diff = _mm256_sub_pd(s.x2e, s.y2e);
  s.zx_sum = _mm256_add_pd(s.zx_diff, cx);
  s.rt = _mm256_add_pd(s.y2e, s.x2);
  return s;
}

// The lanes (bit per lane) where d - B and d + B round to the same 32 bits.
PLAVEN_LANES inline int SameFloat(__m256d d, __m256d bound) {
  const __m128i lo = _mm_castps_si128(_mm256_cvtpd_ps(_mm256_sub_pd(d, bound)));
  const __m128i hi = _mm_castps_si128(_mm256_cvtpd_ps(_mm256_add_pd(d, bound)));
  return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(lo, hi)));
}

PLAVEN_LANES inline __m256d ZyBound(const PassSums& s) {
  return _mm256_mul_pd(Abs(s.zy_sum), _mm256_set1_pd(kBoundFactor));
}
PLAVEN_LANES inline __m256d ZxBound(const PassSums& s) {
  return _mm256_mul_pd(_mm256_add_pd(Abs(s.zx_diff), Abs(s.zx_sum)),
                       _mm256_set1_pd(kBoundFactor));
}
PLAVEN_LANES inline __m256d RtBound(const PassSums& s) {
  return _mm256_mul_pd(Abs(s.rt), _mm256_set1_pd(kBoundFactor));
}

// The lanes where a + b, whose double result is s, is exact.
PLAVEN_LANES inline int ExactSum(__m256d a, __m256d b, __m256d s) {
  const __m256d bb = _mm256_sub_pd(s, a);
  const __m256d t = _mm256_add_pd(_mm256_sub_pd(a, _mm256_sub_pd(s, bb)), _mm256_sub_pd(b, bb));
  return _mm256_movemask_pd(_mm256_cmp_pd(t, _mm256_setzero_pd(), _CMP_EQ_OQ));
}

PLAVEN_LANES inline int NotANumber(__m256d v) {
  return _mm256_movemask_pd(_mm256_cmp_pd(v, v, _CMP_UNORD_Q));
}

// One pass of one vector in the common case: when every lane's pass is
// decided by the intervals, none escapes and none makes its last pass,
// advances the vector and returns 0; otherwise leaves it and returns the
// lanes that need a closer look.
PLAVEN_LANES inline int Pass(__m256d& zx, __m256d& zy, __m256d cx, __m256d cy,
                             __m256d& left, __m256d rmax) {
  const PassSums s = Sums(zx, zy, cx, cy);
  const int settled = SameFloat(s.zy_sum, ZyBound(s)) & SameFloat(s.zx_sum, ZxBound(s));
  const __m256d rt_hi = _mm256_add_pd(s.rt, RtBound(s));
  const int stays = _mm256_movemask_pd(_mm256_cmp_pd(rt_hi, rmax, _CMP_NGT_UQ));
  const int last = _mm256_movemask_pd(_mm256_cmp_pd(left, _mm256_setzero_pd(), _CMP_EQ_OQ));
  const int events = ~(settled & stays & ~last) & 0xF;
  if (events == 0) {
    zx = ToFloatGrid(s.zx_sum);
    zy = ToFloatGrid(s.zy_sum);
    left = _mm256_sub_pd(left, _mm256_set1_pd(1.0));
  }
  return events;
}

// The closer look at the current pass of vector `v`, lane by lane: what the
// intervals and the exact sums decide stands; the last pass of a point and
// an undecided pass are made with the literal sub-steps.
PLAVEN_LANES void ResolvePass(RangeWork& work, Lanes& lanes, int v) {
  const int first = v * kWidth;
  const __m256d zx = _mm256_load_pd(lanes.zx + first);
  const __m256d zy = _mm256_load_pd(lanes.zy + first);
  const __m256d cx = _mm256_load_pd(lanes.cx + first);
  const __m256d cy = _mm256_load_pd(lanes.cy + first);
  const __m256d rmax = _mm256_set1_pd(work.request.rmax);
  const PassSums s = Sums(zx, zy, cx, cy);

  const int zy_known = SameFloat(s.zy_sum, ZyBound(s)) | NotANumber(s.zy_sum) |
                       ExactSum(s.p, cy, s.zy_sum);
  const int zx_known =
      SameFloat(s.zx_sum, ZxBound(s)) | NotANumber(s.zx_sum) |
      (ExactSum(s.x2e, _mm256_xor_pd(s.y2e, _mm256_set1_pd(-0.0)), s.zx_diff) &
       ExactSum(s.zx_diff, cx, s.zx_sum));
  const int rt_exact = ExactSum(s.y2e, s.x2, s.rt);
  const __m256d rt_b = RtBound(s);
  const int rt_over = _mm256_movemask_pd(_mm256_cmp_pd(s.rt, rmax, _CMP_GT_OQ));
  const int escapes =
      _mm256_movemask_pd(_mm256_cmp_pd(_mm256_sub_pd(s.rt, rt_b), rmax, _CMP_GT_OQ)) |
      (rt_exact & rt_over);
  const int stays =
      _mm256_movemask_pd(_mm256_cmp_pd(_mm256_add_pd(s.rt, rt_b), rmax, _CMP_NGT_UQ)) |
      (rt_exact & ~rt_over);

  alignas(32) double next_zx[kWidth];
  alignas(32) double next_zy[kWidth];
  _mm256_store_pd(next_zx, ToFloatGrid(s.zx_sum));
  _mm256_store_pd(next_zy, ToFloatGrid(s.zy_sum));

  const std::int32_t passes = work.request.passes;
  for (int k = 0; k < kWidth; ++k) {
    const int lane = first + k;
    if (lanes.point[lane] < 0) continue;
    const int bit = 1 << k;
    const bool last = lanes.left[lane] == 0.0;
    const bool decided = (escapes & bit) || ((stays & bit) && (last || (zx_known & zy_known & bit)));
    if (decided && !(escapes & bit) && !last) {
      lanes.zx[lane] = next_zx[k];
      lanes.zy[lane] = next_zy[k];
      lanes.left[lane] -= 1.0;
      continue;
    }
    if (!decided) ++work.stats.fallback_passes;
    float fzx = static_cast<float>(lanes.zx[lane]);
    float fzy = static_cast<float>(lanes.zy[lane]);
    float r = 0.0f;
    const auto pass = static_cast<std::int16_t>(passes - static_cast<std::int32_t>(lanes.left[lane]));
    if (IteratePass(fzx, fzy, static_cast<float>(lanes.cx[lane]),
                    static_cast<float>(lanes.cy[lane]), work.request.rmax, r)) {
      FinishPoint(work, lanes, lane, pass, r);
    } else if (last) {
      FinishPoint(work, lanes, lane, 0, r);
    } else {
      lanes.zx[lane] = fzx;
      lanes.zy[lane] = fzy;
      lanes.left[lane] -= 1.0;
    }
  }
}

// The leading points of the range that are complete: all before the first
// one still in a lane, or not yet loaded.
std::int64_t CompletedPoints(const RangeWork& work, const Lanes& lanes) {
  std::int64_t completed = work.next;
  for (int lane = 0; lane < kLanes; ++lane) {
    if (lanes.point[lane] >= 0 && lanes.point[lane] < completed) completed = lanes.point[lane];
  }
  return completed;
}

}  // namespace

PLAVEN_LANES void IterateRangeLanes(const ScanRequest& request, std::int64_t begin,
                                    std::int64_t end, PointOutcome* outcomes,
                                    const RangeProgress& progress, ScanStats& stats) {
  RangeWork work{request, begin, end - begin, outcomes, stats};
  Lanes lanes;
  for (int lane = 0; lane < kLanes; ++lane) LoadNextPoint(work, lanes, lane);
  const __m256d rmax = _mm256_set1_pd(request.rmax);
  std::int64_t reported = 0;
  while (work.active > 0) {
    __m256d zx[kVectors], zy[kVectors], left[kVectors];
    for (int v = 0; v < kVectors; ++v) {
      zx[v] = _mm256_load_pd(lanes.zx + v * kWidth);
      zy[v] = _mm256_load_pd(lanes.zy + v * kWidth);
      left[v] = _mm256_load_pd(lanes.left + v * kWidth);
    }
    int events[kVectors];
    int any = 0;
    do {
      for (int v = 0; v < kVectors; ++v) {
        events[v] = Pass(zx[v], zy[v], _mm256_load_pd(lanes.cx + v * kWidth),
                         _mm256_load_pd(lanes.cy + v * kWidth), left[v], rmax);
        any |= events[v];
      }
    } while (any == 0);
    for (int v = 0; v < kVectors; ++v) {
      _mm256_store_pd(lanes.zx + v * kWidth, zx[v]);
      _mm256_store_pd(lanes.zy + v * kWidth, zy[v]);
      _mm256_store_pd(lanes.left + v * kWidth, left[v]);
    }
    for (int v = 0; v < kVectors; ++v) {
      if (events[v] != 0) ResolvePass(work, lanes, v);
    }
    const std::int64_t completed = CompletedPoints(work, lanes);
    if (completed / NV > reported / NV) {
      reported = completed;
      progress(completed);
    }
  }
  stats.used_lanes = true;
  progress(work.count);
}

}  // namespace job
