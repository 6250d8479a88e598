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
// |d1| + |d2| (d). Rounding to 32 bits is monotone (through the subnormal
// range and into the overflow to an infinity alike), so whenever two doubles
// lo <= e <= hi round to the same 32-bit real (the same bits, which tells
// -0 from +0), e rounds to it as well, and so does d, which lies between
// them too. The lanes form lo and hi in double precision:
//
//   c:  d(1 - 2^-51) and d(1 + 2^-51), in either order: the products round
//       by at most u of themselves, so they stay beyond d -+ 2^-52 |d|.
//   d:  d2 - B and d2 + B with B = 2^-51 RN(|d1| + |d2|) (the scaling by a
//       power of two is exact); the roundings of the sum and of d2 +- B lose
//       at most u(|d2| + B) + uB, less than the 2^-52 m of slack between
//       2^-51 m and b.
//
// A not-a-number or infinite result is the same in both formats: every
// operand is the same real or special value, finite operands give finite
// sums, and the special cases do not depend on the precision. So such a d
// stands (in c both ends are d itself; in d the closer look below accepts
// it).
//
// The escape test. In the common pass the lanes only need to know that the
// point does not escape. With q = RN53(X2e + Y2e), X2 <= X2e(1 + 2^-24) +
// 2^-150 (the rounding to 32 bits, normal or subnormal) and X2e + Y2e <=
// q(1 + u) give e = RN64(Y2e + X2) < q(1 + 2^-23) + 2^-149. So q not above
// Q = RN(RN(RMAX - 2^-149)(1 - 2^-22)), which is at most
// (RMAX - 2^-149)(1 - 2^-22)(1 + u)^2, proves e <= RMAX. When Q is negative
// (RMAX at most 2^-149, or below 0) the test never passes; a not-a-number q
// (a not-a-number iterate, whose e is one as well), an infinite RMAX or a
// not-a-number one never lets a point escape and passes it. Every other pass gets a closer look with Rt itself,
// d = RN53(Y2e + X2): hi = d(1 + 2^-51) not greater than RMAX proves that e
// is not, lo = d(1 - 2^-51) greater than RMAX proves that e is.
//
// Where the intervals do not decide, the lanes look at the sums exactly:
// the error-free sum (TwoSum: a + b = s + t exactly, for the double result
// s and a double t) shows when a double sum is exact (t = 0); then the extended sum is
// the same number and the double result stands (in d both sums must be
// exact). This keeps points such as c = -2, whose Rt is exactly RMAX = 4 in
// every pass, or c = -1, whose ZX cancels to exactly 0, in the lanes. A pass
// that is still undecided (a sum within about 2^-51 of its value from a
// rounding boundary of the 32-bit reals or from RMAX, or an infinity in the
// escape test) is redone with the literal sub-steps for that one lane: a
// fallback pass, counted.
//
// A fallback pass that leaves z unchanged (a fixed point whose pass lies
// beside a boundary) would be repeated unchanged to the end: the point goes
// straight to its last pass, where R is the same.
//
// The last pass of every point (its escape, or pass P) is made with the
// literal sub-steps as well: it gives the point's stored R exactly, and the
// lanes' decision that this is the last pass is proven as above.
//
// The arithmetic relies on the control state of start-up: round to nearest,
// all exceptions masked, no flush to zero; no fused operations are used.
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <limits>

#include "job/job.h"
#include "job/scan_run.h"

#define PLAVEN_LANES __attribute__((target("avx2")))

namespace job {

bool LanesAvailable() { return __builtin_cpu_supports("avx2"); }

namespace {

constexpr int kWidth = 4;                 // points per vector
constexpr int kVectors = 3;               // vectors iterated side by side
constexpr int kLanes = kWidth * kVectors;
constexpr double kBelow = 1.0 - 0x1p-51;  // the interval ends of c and e
constexpr double kAbove = 1.0 + 0x1p-51;
constexpr double kBoundFactor = 0x1p-51;  // B of d
constexpr std::int64_t kEmptyLeft = std::numeric_limits<std::int64_t>::max();

// The lanes between runs of common passes: the vectors' contents, the
// point of the range each lane holds (-1: none) and its passes left after
// the current one.
struct Lanes {
  alignas(32) double zx[kLanes];
  alignas(32) double zy[kLanes];
  alignas(32) double cx[kLanes];
  alignas(32) double cy[kLanes];
  std::int64_t left[kLanes];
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

PLAVEN_LANES inline __m256d Scaled(__m256d v, double factor) {
  return _mm256_mul_pd(v, _mm256_set1_pd(factor));
}

// The lanes (4 x 32 bits) where two doubles round to the same 32 bits, and
// that 32-bit real.
struct Rounded {
  __m128i same;
  __m128 value;
};

PLAVEN_LANES inline Rounded RoundBoth(__m256d lo, __m256d hi) {
  const __m128 low = _mm256_cvtpd_ps(lo);
  const __m128 high = _mm256_cvtpd_ps(hi);
  return {_mm_cmpeq_epi32(_mm_castps_si128(low), _mm_castps_si128(high)), low};
}

// The interval of sub-step d: d2 -+ 2^-51 (|d1| + |d2|).
PLAVEN_LANES inline Rounded RoundZx(__m256d d1, __m256d d2) {
  const __m256d bound = Scaled(_mm256_add_pd(Abs(d1), Abs(d2)), kBoundFactor);
  return RoundBoth(_mm256_sub_pd(d2, bound), _mm256_add_pd(d2, bound));
}

// The interval of sub-steps c and e: d(1 -+ 2^-51).
PLAVEN_LANES inline Rounded RoundSingle(__m256d d) {
  return RoundBoth(Scaled(d, kBelow), Scaled(d, kAbove));
}

// One common pass of one vector: when the intervals settle ZX and ZY in
// every lane and q proves that none escapes, advances the vector and returns
// true; otherwise leaves it.
PLAVEN_LANES inline bool CommonPass(__m256d& zx, __m256d& zy, __m256d cx, __m256d cy,
                                    __m256d stay_limit) {
  const __m256d x2e = _mm256_mul_pd(zx, zx);
  const __m256d y2e = _mm256_mul_pd(zy, zy);
  const __m256d p = _mm256_mul_pd(_mm256_add_pd(zx, zx), zy);
  const __m256d d1 = _mm256_sub_pd(x2e, y2e);
  const Rounded new_zx = RoundZx(d1, _mm256_add_pd(d1, cx));
  const Rounded new_zy = RoundSingle(_mm256_add_pd(p, cy));
  const __m256d q = _mm256_add_pd(x2e, y2e);
  const __m128i settled = _mm_and_si128(new_zx.same, new_zy.same);
  const int stays = _mm256_movemask_pd(_mm256_cmp_pd(q, stay_limit, _CMP_NGT_UQ));
  if ((_mm_movemask_ps(_mm_castsi128_ps(settled)) & stays) != 0xF) return false;
  zx = _mm256_cvtps_pd(new_zx.value);
  zy = _mm256_cvtps_pd(new_zy.value);
  return true;
}

// The lanes where a + b, whose double result is s, is exact.
PLAVEN_LANES inline int ExactSum(__m256d a, __m256d b, __m256d s) {
  const __m256d bb = _mm256_sub_pd(s, a);
  const __m256d t = _mm256_add_pd(_mm256_sub_pd(a, _mm256_sub_pd(s, bb)), _mm256_sub_pd(b, bb));
  return _mm256_movemask_pd(_mm256_cmp_pd(t, _mm256_setzero_pd(), _CMP_EQ_OQ));
}

// The lanes holding an infinity or a not-a-number value.
PLAVEN_LANES inline int NotFinite(__m256d v) {
  const __m256d inf = _mm256_set1_pd(__builtin_inf());
  return _mm256_movemask_pd(_mm256_cmp_pd(Abs(v), inf, _CMP_NLT_UQ));
}

PLAVEN_LANES inline int Mask(__m128i same) {
  return _mm_movemask_ps(_mm_castsi128_ps(same));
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

  const __m256d x2e = _mm256_mul_pd(zx, zx);
  const __m256d y2e = _mm256_mul_pd(zy, zy);
  const __m256d x2 = _mm256_cvtps_pd(_mm256_cvtpd_ps(x2e));
  const __m256d p = _mm256_mul_pd(_mm256_add_pd(zx, zx), zy);
  const __m256d zy_sum = _mm256_add_pd(p, cy);
  const __m256d d1 = _mm256_sub_pd(x2e, y2e);
  const __m256d zx_sum = _mm256_add_pd(d1, cx);
  const __m256d rt = _mm256_add_pd(y2e, x2);

  const int zy_known =
      Mask(RoundSingle(zy_sum).same) | NotFinite(zy_sum) | ExactSum(p, cy, zy_sum);
  const int zx_known = Mask(RoundZx(d1, zx_sum).same) | NotFinite(zx_sum) |
                       (ExactSum(x2e, _mm256_xor_pd(y2e, _mm256_set1_pd(-0.0)), d1) &
                        ExactSum(d1, cx, zx_sum));
  const int rt_exact = ExactSum(y2e, x2, rt);
  const int rt_over = _mm256_movemask_pd(_mm256_cmp_pd(rt, rmax, _CMP_GT_OQ));
  const int escapes =
      _mm256_movemask_pd(_mm256_cmp_pd(Scaled(rt, kBelow), rmax, _CMP_GT_OQ)) |
      (rt_exact & rt_over);
  const int stays =
      _mm256_movemask_pd(_mm256_cmp_pd(Scaled(rt, kAbove), rmax, _CMP_NGT_UQ)) |
      (rt_exact & ~rt_over);

  alignas(32) double next_zx[kWidth];
  alignas(32) double next_zy[kWidth];
  _mm256_store_pd(next_zx, _mm256_cvtps_pd(_mm256_cvtpd_ps(zx_sum)));
  _mm256_store_pd(next_zy, _mm256_cvtps_pd(_mm256_cvtpd_ps(zy_sum)));

  for (int k = 0; k < kWidth; ++k) {
    const int lane = first + k;
    if (lanes.point[lane] < 0) continue;
    const int bit = 1 << k;
    const bool last = lanes.left[lane] == 0;
    const bool escape_known = (escapes & bit) != 0;
    const bool z_known = (zx_known & zy_known & bit) != 0;
    const bool decided = escape_known || ((stays & bit) && (last || z_known));
    if (decided && !escape_known && !last) {
      lanes.zx[lane] = next_zx[k];
      lanes.zy[lane] = next_zy[k];
      --lanes.left[lane];
      continue;
    }
    if (!decided) ++work.stats.fallback_passes;
    float fzx = static_cast<float>(lanes.zx[lane]);
    float fzy = static_cast<float>(lanes.zy[lane]);
    float r = 0.0f;
    const auto pass = static_cast<std::int16_t>(work.request.passes - lanes.left[lane]);
    if (IteratePass(fzx, fzy, static_cast<float>(lanes.cx[lane]),
                    static_cast<float>(lanes.cy[lane]), work.request.rmax, r)) {
      FinishPoint(work, lanes, lane, pass, r);
    } else if (last) {
      FinishPoint(work, lanes, lane, 0, r);
    } else {
      // A pass that leaves z as it was is repeated unchanged by every pass
      // after it: straight on to the last one (which gives R).
      const bool fixed = std::bit_cast<std::uint32_t>(fzx) == std::bit_cast<std::uint32_t>(
                                                                  static_cast<float>(lanes.zx[lane])) &&
                         std::bit_cast<std::uint32_t>(fzy) == std::bit_cast<std::uint32_t>(
                                                                  static_cast<float>(lanes.zy[lane]));
      lanes.zx[lane] = fzx;
      lanes.zy[lane] = fzy;
      lanes.left[lane] = fixed ? 0 : lanes.left[lane] - 1;
    }
  }
}

// The limit Q of the common escape test, see above.
PLAVEN_LANES inline __m256d StayLimit(float rmax) {
  return _mm256_set1_pd((static_cast<double>(rmax) - 0x1p-149) * (1.0 - 0x1p-22));
}

// The common passes every lane can make before its last one.
std::int64_t PassesBeforeLast(const Lanes& lanes) {
  return *std::min_element(lanes.left, lanes.left + kLanes);
}

}  // namespace

PLAVEN_LANES void IterateRangeLanes(const ScanRequest& request, std::int64_t begin,
                                    std::int64_t end, PointOutcome* outcomes,
                                    ScanStats& stats) {
  RangeWork work{request, begin, end - begin, outcomes, stats};
  Lanes lanes;
  for (int lane = 0; lane < kLanes; ++lane) LoadNextPoint(work, lanes, lane);
  const __m256d stay_limit = StayLimit(request.rmax);
  while (work.active > 0) {
    // Common passes, all vectors side by side, until one of them needs a
    // closer look or a lane reaches its last pass.
    const std::int64_t budget = PassesBeforeLast(lanes);
    __m256d zx[kVectors], zy[kVectors];
    for (int v = 0; v < kVectors; ++v) {
      zx[v] = _mm256_load_pd(lanes.zx + v * kWidth);
      zy[v] = _mm256_load_pd(lanes.zy + v * kWidth);
    }
    bool advanced[kVectors];
    std::int64_t made = 0;
    bool all = true;
    while (all && made < budget) {
      for (int v = 0; v < kVectors; ++v) {
        advanced[v] = CommonPass(zx[v], zy[v], _mm256_load_pd(lanes.cx + v * kWidth),
                                 _mm256_load_pd(lanes.cy + v * kWidth), stay_limit);
        all = all && advanced[v];
      }
      if (all) ++made;
    }
    for (int v = 0; v < kVectors; ++v) {
      _mm256_store_pd(lanes.zx + v * kWidth, zx[v]);
      _mm256_store_pd(lanes.zy + v * kWidth, zy[v]);
      const std::int64_t passes = made + (!all && advanced[v] ? 1 : 0);
      bool at_last = false;
      for (int lane = v * kWidth; lane < (v + 1) * kWidth; ++lane) {
        if (lanes.point[lane] < 0) continue;
        lanes.left[lane] -= passes;
        at_last = at_last || lanes.left[lane] == 0;
      }
      if (at_last || (!all && !advanced[v])) ResolvePass(work, lanes, v);
    }
  }
}

PLAVEN_LANES LanePass PassInLanes(float zx, float zy, float cx, float cy, float rmax) {
  ScanRequest request;
  request.passes = 2;
  request.rmax = rmax;
  ScanStats stats;
  PointOutcome outcome;
  RangeWork work{request, 0, 0, &outcome, stats};
  Lanes lanes;
  for (int lane = 0; lane < kLanes; ++lane) LoadNextPoint(work, lanes, lane);
  lanes.point[0] = 0;
  lanes.zx[0] = zx;
  lanes.zy[0] = zy;
  lanes.cx[0] = cx;
  lanes.cy[0] = cy;
  lanes.left[0] = 1;
  work.active = 1;
  __m256d vzx = _mm256_load_pd(lanes.zx);
  __m256d vzy = _mm256_load_pd(lanes.zy);
  if (CommonPass(vzx, vzy, _mm256_load_pd(lanes.cx), _mm256_load_pd(lanes.cy),
                 StayLimit(rmax))) {
    _mm256_store_pd(lanes.zx, vzx);
    _mm256_store_pd(lanes.zy, vzy);
    return {static_cast<float>(lanes.zx[0]), static_cast<float>(lanes.zy[0]), false, true, false};
  }
  ResolvePass(work, lanes, 0);
  const bool fallback = stats.fallback_passes != 0;
  if (lanes.point[0] < 0) return {zx, zy, true, false, fallback};
  return {static_cast<float>(lanes.zx[0]), static_cast<float>(lanes.zy[0]), false, false,
          fallback};
}

}  // namespace job
