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
// The common pass of a normal band. Where the band keeps every sum of the
// common pass in the normal range of the 32-bit reals (NormalBand, below),
// the lanes settle ZX and ZY from the bits of the double sums alone, without
// the intervals. For a double d with 2^-126 <= |d| < 2^127, rounding to 32
// bits keeps the top 24 bits of its significand; the 29 bits it drops tell,
// in units of d's last place (ulp), how far d lies from the boundary halfway
// between the two 32-bit reals around it. In c the extended sum lies within
// 2^-52 |d| < 2 ulp of d; in d within 2^-52 (|d1| + |d2|), which is below
// 8194.001 ulp where RN(|d1| + 2^-113) <= 4096 |d2| (then |d1| + |d2| <
// 4097.001 |d2|, and |d2| > 2^-126); where d1 is zero, X2e = Y2e, so both
// formats give d2 = CX exactly, a 32-bit real (zero or subnormal alike).
// When the dropped bits lie more than 2^14 from 2^28 (the boundary), no
// boundary lies within 2^14 ulp of d, so the
// extended sum rounds as d does, and d is rounded by adding 2^28 to its
// bits and clearing the 29 (a carry into the exponent is the rounding up to
// the next power of two). A sum of exactly zero is exact in both formats,
// with the same sign, and its bits round to itself.
//
// The range holds by the band's points. ZY's sum P + CY is zero or at
// least 2^-108 in magnitude when |CY| >= 2^-60 (P = 2 ZX ZY is a multiple
// of 2^-108 when |P| >= 2^-61, and CY one of 2^-83; a smaller P leaves the
// sum above 2^-61), and it stays zero on a row where CY is zero, since ZY
// starts there as 0. The pass is taken only where q is at most 2^100 as
// well as Q, so with |CX| and |CY| at most 2^100 both sums stay below 2^102.
// A band whose RMAX is above 2^100 (whose iterates may grow without bound)
// takes the common pass with the intervals.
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
// The last pass of every point (its escape, or pass P) gives the point's
// stored R = Rt rounded to 32 bits; Rt has the interval of sub-step e, so R
// stands where both ends round alike (or Rt is exact, or not finite), and
// the lanes' decision that this is the last pass is proven as above. Only
// where R is not settled is the last pass made with the literal sub-steps.
//
// The arithmetic relies on the control state of start-up: round to nearest,
// all exceptions masked, no flush to zero; no fused operations are used.
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "job/job.h"
#include "job/scan_run.h"

#define PLAVEN_LANES __attribute__((target("avx2")))

namespace job {

bool LanesAvailable() { return __builtin_cpu_supports("avx2"); }

namespace {

constexpr int kWidth = 4;                 // points per vector
constexpr int kVectors = 4;               // vectors iterated side by side
constexpr int kLanes = kWidth * kVectors;
constexpr double kBelow = 1.0 - 0x1p-51;  // the interval ends of c and e
constexpr double kAbove = 1.0 + 0x1p-51;
constexpr double kBoundFactor = 0x1p-51;  // B of d
constexpr std::int64_t kDropped = (std::int64_t{1} << 29) - 1;  // bits a 32-bit rounding drops
constexpr std::int64_t kNear = 1 << 14;  // ulp of the double kept clear of a boundary
constexpr double kNormalLimit = 0x1p100;  // the largest q, RMAX and |C| of a normal band
constexpr double kSmallestRow = 0x1p-60;  // the smallest |CY| of a normal band but 0

// One vector of lanes, in registers while it runs: four iterates and
// their points c.
struct Vector {
  __m256d zx, zy, cx, cy;
};

// What the lanes hold besides their vectors: the point of the range in
// each lane (-1: none), the pass it makes next (1 to P), and per vector the
// lanes that hold a point (bit k for lane k).
struct Book {
  std::int64_t point[kLanes];
  alignas(16) std::int32_t pass[kLanes];
  int live[kVectors];
};

// The range being worked through, and the grid position of the next point
// to load into a lane.
struct RangeWork {
  const ScanRequest& request;
  const float* columns;  // the columns' real parts, or nullptr
  std::int64_t begin;
  std::int64_t count;
  PointOutcome* outcomes;
  ScanStats& stats;
  std::int64_t next = 0;
  std::int32_t row = 0;
  std::int32_t column = 0;
  float cy = 0.0f;  // the imaginary part of row `row`
  int active = 0;   // lanes holding a point
  // The points [window_begin, window_end) of the range: c of each, as the
  // lanes take it, made a window at a time from the grid position `row`,
  // `column` on; a vector's worth of room beyond it may be read.
  static constexpr std::int64_t kWindow = 512;
  std::int64_t window_begin = 0;
  std::int64_t window_end = 0;
  alignas(32) double window_x[kWindow + kWidth] = {};
  alignas(32) double window_y[kWindow + kWidth] = {};

  RangeWork(const ScanRequest& r, const float* column_table, std::int64_t first,
            std::int64_t points, PointOutcome* out, ScanStats& s)
      : request(r), columns(column_table), begin(first), count(points), outcomes(out),
        stats(s) {
    if (points <= 0) return;
    row = static_cast<std::int32_t>(first / r.nx);
    column = static_cast<std::int32_t>(first % r.nx);
    cy = GridPosition(row, r.dy, r.ymin);
  }
};

// The lane masks of a vector: bit k of the index sets lane k.
struct LaneMasks {
  alignas(32) std::int64_t bits[16][kWidth];
  constexpr LaneMasks() : bits() {
    for (int m = 0; m < 16; ++m) {
      for (int k = 0; k < kWidth; ++k) bits[m][k] = (m >> k) & 1 ? -1 : 0;
    }
  }
};
constexpr LaneMasks kLaneMasks;

PLAVEN_LANES inline __m256d LaneMask(int mask) {
  return _mm256_load_pd(reinterpret_cast<const double*>(kLaneMasks.bits[mask]));
}

// Makes the window of the points from work.next on.
inline void FillWindow(RangeWork& work) {
  const ScanRequest& r = work.request;
  work.window_begin = work.next;
  work.window_end = std::min(work.count, work.next + RangeWork::kWindow);
  for (std::int64_t k = 0; k < work.window_end - work.window_begin; ++k) {
    work.window_x[k] =
        work.columns ? work.columns[work.column] : GridPosition(work.column, r.dx, r.xmin);
    work.window_y[k] = work.cy;
    if (++work.column == r.nx) {
      work.column = 0;
      work.cy = GridPosition(++work.row, r.dy, r.ymin);
    }
  }
}

// Puts the next point of the range into lane k of vector v, or empties the
// lane (z = c = 0, which every pass leaves as it is) when none is left.
PLAVEN_LANES inline void LoadNextPoint(RangeWork& work, Book& book, Vector& vec, int v, int k) {
  const int lane = v * kWidth + k;
  const __m256d mask = LaneMask(1 << k);
  if (work.next >= work.count) {
    book.point[lane] = -1;
    book.live[v] &= ~(1 << k);
    const __m256d keep = _mm256_xor_pd(mask, LaneMask(15));
    vec.zx = _mm256_and_pd(vec.zx, keep);
    vec.zy = _mm256_and_pd(vec.zy, keep);
    vec.cx = _mm256_and_pd(vec.cx, keep);
    vec.cy = _mm256_and_pd(vec.cy, keep);
    return;
  }
  if (work.next >= work.window_end) FillWindow(work);
  const std::int64_t at = work.next - work.window_begin;
  const __m256d x = _mm256_set1_pd(work.window_x[at]);
  const __m256d y = _mm256_set1_pd(work.window_y[at]);
  vec.zx = _mm256_blendv_pd(vec.zx, x, mask);
  vec.cx = _mm256_blendv_pd(vec.cx, x, mask);
  vec.zy = _mm256_blendv_pd(vec.zy, y, mask);
  vec.cy = _mm256_blendv_pd(vec.cy, y, mask);
  book.point[lane] = work.next++;
  book.pass[lane] = 1;
  book.live[v] |= 1 << k;
  ++work.active;
}

// For each set of lanes (bit k for lane k): the rank of each lane among
// them, and the 32-bit halves of the window's doubles that the lanes take
// from the next points, in order.
struct RefillTables {
  std::int32_t rank[16][kWidth];
  alignas(32) std::int32_t halves[16][2 * kWidth];
  constexpr RefillTables() : rank(), halves() {
    for (int m = 0; m < 16; ++m) {
      int taken = 0;
      for (int k = 0; k < kWidth; ++k) {
        const int from = (m >> k) & 1 ? taken++ : 0;
        rank[m][k] = from;
        halves[m][2 * k] = 2 * from;
        halves[m][2 * k + 1] = 2 * from + 1;
      }
    }
  }
};
constexpr RefillTables kRefill;

// Finishes the lanes `finish` of vector v, the point in lane k with the
// pass of its escape if bit k of `escaped` is set (else 0) and R =
// r_value[k], and puts the next points into them. Without branches on the
// lanes where the window holds enough next points; lane by lane otherwise.
PLAVEN_LANES inline void FinishLanes(RangeWork& work, Book& book, Vector& vec, int v, int finish,
                                     int escaped, const float* r_value) {
  const int first = v * kWidth;
  PointOutcome spare;
  std::uint64_t passes = 0;
  for (int k = 0; k < kWidth; ++k) {
    const bool done = (finish >> k) & 1;
    const bool escape = (escaped >> k) & 1;
    PointOutcome* to = done ? &work.outcomes[book.point[first + k]] : &spare;
    const std::int32_t pass = book.pass[first + k];
    *to = {static_cast<std::int16_t>(escape ? pass : 0), r_value[k]};
    passes += done ? static_cast<std::uint64_t>(escape ? pass : work.request.passes) : 0;
  }
  work.stats.passes += passes;
  const int taken = std::popcount(static_cast<unsigned>(finish));
  if (work.next + taken > work.window_end) {
    work.active -= taken;
    for (int bits = finish; bits; bits &= bits - 1) {
      LoadNextPoint(work, book, vec, v, std::countr_zero(static_cast<unsigned>(bits)));
    }
    return;
  }
  const std::int64_t at = work.next - work.window_begin;
  const __m256i halves =
      _mm256_load_si256(reinterpret_cast<const __m256i*>(kRefill.halves[finish]));
  const __m256d x = _mm256_castps_pd(
      _mm256_permutevar8x32_ps(_mm256_castpd_ps(_mm256_loadu_pd(work.window_x + at)), halves));
  const __m256d y = _mm256_castps_pd(
      _mm256_permutevar8x32_ps(_mm256_castpd_ps(_mm256_loadu_pd(work.window_y + at)), halves));
  const __m256d mask = LaneMask(finish);
  vec.zx = _mm256_blendv_pd(vec.zx, x, mask);
  vec.cx = _mm256_blendv_pd(vec.cx, x, mask);
  vec.zy = _mm256_blendv_pd(vec.zy, y, mask);
  vec.cy = _mm256_blendv_pd(vec.cy, y, mask);
  for (int k = 0; k < kWidth; ++k) {
    const bool done = (finish >> k) & 1;
    book.point[first + k] = done ? work.next + kRefill.rank[finish][k] : book.point[first + k];
  }
  // The new points start at pass 1; one store of the four counts, which the
  // next look at them reads whole.
  __m128i* pass = reinterpret_cast<__m128i*>(book.pass + first);
  const __m128i lane_bits = _mm_setr_epi32(1, 2, 4, 8);
  const __m128i restart =
      _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(finish), lane_bits), lane_bits);
  _mm_store_si128(pass, _mm_blendv_epi8(_mm_load_si128(pass), _mm_set1_epi32(1), restart));
  work.next += taken;
}

PLAVEN_LANES inline void FinishPoint(RangeWork& work, Book& book, Vector& vec, int v, int k,
                                     std::int16_t pass, float r) {
  work.outcomes[book.point[v * kWidth + k]] = {pass, r};
  work.stats.passes += static_cast<std::uint64_t>(pass != 0 ? pass : work.request.passes);
  --work.active;
  LoadNextPoint(work, book, vec, v, k);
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

// The lanes where the double `sum` lies more than kNear ulp from a
// boundary of the 32-bit rounding, with `sum` rounded to 32 bits (and back
// to a double) in `rounded`. Only for sums in the normal range or zero.
PLAVEN_LANES inline __m256i ClearOfBoundary(__m256d sum, __m256d& rounded) {
  const __m256i dropped = _mm256_set1_epi64x(kDropped);
  const __m256i shifted =
      _mm256_add_epi64(_mm256_castpd_si256(sum), _mm256_set1_epi64x((kDropped + 1) / 2 + kNear));
  rounded = _mm256_castsi256_pd(_mm256_andnot_si256(dropped, shifted));
  return _mm256_cmpgt_epi64(_mm256_and_si256(shifted, dropped), _mm256_set1_epi64x(2 * kNear));
}

// The common pass of a normal band (see above): when the bits of the sums
// settle ZX and ZY in every lane and q proves that none escapes (and is at
// most 2^100), advances the vector and returns true; otherwise leaves it.
PLAVEN_LANES inline bool CommonPassNormal(__m256d& zx, __m256d& zy, __m256d cx, __m256d cy,
                                          __m256d stay_limit) {
  const __m256d x2e = _mm256_mul_pd(zx, zx);
  const __m256d y2e = _mm256_mul_pd(zy, zy);
  const __m256d p = _mm256_mul_pd(_mm256_add_pd(zx, zx), zy);
  const __m256d d1 = _mm256_sub_pd(x2e, y2e);
  const __m256d zx_sum = _mm256_add_pd(d1, cx);
  const __m256d zy_sum = _mm256_add_pd(p, cy);
  const __m256d q = _mm256_add_pd(x2e, y2e);
  const __m256d no_cancel = _mm256_or_pd(
      _mm256_cmp_pd(_mm256_add_pd(Abs(d1), _mm256_set1_pd(0x1p-113)),
                    _mm256_mul_pd(Abs(zx_sum), _mm256_set1_pd(4096.0)), _CMP_LE_OQ),
      _mm256_cmp_pd(d1, _mm256_setzero_pd(), _CMP_EQ_OQ));
  __m256d zx_next, zy_next;
  const __m256i clear = _mm256_and_si256(ClearOfBoundary(zx_sum, zx_next),
                                         ClearOfBoundary(zy_sum, zy_next));
  const __m256d settled = _mm256_and_pd(_mm256_and_pd(_mm256_castsi256_pd(clear), no_cancel),
                                        _mm256_cmp_pd(q, stay_limit, _CMP_LE_OQ));
  if (_mm256_movemask_pd(settled) != 0xF) return false;
  zx = zx_next;
  zy = zy_next;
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
// intervals and the exact sums decide stands, and a point whose last pass
// this is finishes with its R; an undecided pass, and a last pass whose R is
// not settled, is made with the literal sub-steps.
__attribute__((noinline)) PLAVEN_LANES void ResolvePass(RangeWork& work, Book& book, Vector& vec,
                                                       int v) {
  const int first = v * kWidth;
  const __m256d rmax = _mm256_set1_pd(work.request.rmax);
  const __m256d x2e = _mm256_mul_pd(vec.zx, vec.zx);
  const __m256d y2e = _mm256_mul_pd(vec.zy, vec.zy);
  const __m256d x2 = _mm256_cvtps_pd(_mm256_cvtpd_ps(x2e));
  const __m256d p = _mm256_mul_pd(_mm256_add_pd(vec.zx, vec.zx), vec.zy);
  const __m256d zy_sum = _mm256_add_pd(p, vec.cy);
  const __m256d d1 = _mm256_sub_pd(x2e, y2e);
  const __m256d zx_sum = _mm256_add_pd(d1, vec.cx);
  const __m256d rt = _mm256_add_pd(y2e, x2);

  // The intervals first; the exact sums and the values that are not finite
  // only where the intervals leave a live lane undecided. Where the
  // intervals settle a lane, the rounding of their low end is the lane's
  // 32-bit result; after the closer look it is that of the double sum.
  const Rounded zy_round = RoundSingle(zy_sum);
  const Rounded zx_round = RoundZx(d1, zx_sum);
  const Rounded rt_round = RoundSingle(rt);
  __m128 zx_next = zx_round.value, zy_next = zy_round.value, r_next = rt_round.value;
  int zy_known = Mask(zy_round.same);
  int zx_known = Mask(zx_round.same);
  int escapes = _mm256_movemask_pd(_mm256_cmp_pd(Scaled(rt, kBelow), rmax, _CMP_GT_OQ));
  int stays =
      _mm256_movemask_pd(_mm256_cmp_pd(Scaled(rt, kAbove), rmax, _CMP_NGT_UQ)) & ~escapes;
  int r_known = Mask(rt_round.same);

  const __m128i pass = _mm_load_si128(reinterpret_cast<const __m128i*>(book.pass + first));
  const __m128i at_last = _mm_cmpeq_epi32(pass, _mm_set1_epi32(work.request.passes));
  const int last = _mm_movemask_ps(_mm_castsi128_ps(at_last));
  const int live = book.live[v];
  int finish = (escapes | (stays & last)) & r_known & live;
  int advance = stays & ~last & zx_known & zy_known & live;
  if ((finish | advance) != live) {
    zy_known |= NotFinite(zy_sum) | ExactSum(p, vec.cy, zy_sum);
    zx_known |= NotFinite(zx_sum) | (ExactSum(x2e, _mm256_xor_pd(y2e, _mm256_set1_pd(-0.0)), d1) &
                                     ExactSum(d1, vec.cx, zx_sum));
    const int rt_exact = ExactSum(y2e, x2, rt);
    const int rt_over = _mm256_movemask_pd(_mm256_cmp_pd(rt, rmax, _CMP_GT_OQ));
    escapes |= rt_exact & rt_over;
    stays = (stays | (rt_exact & ~rt_over)) & ~escapes;
    r_known |= NotFinite(rt) | rt_exact;
    finish = (escapes | (stays & last)) & r_known & live;
    advance = stays & ~last & zx_known & zy_known & live;
    zx_next = _mm256_cvtpd_ps(zx_sum);
    zy_next = _mm256_cvtpd_ps(zy_sum);
    r_next = _mm256_cvtpd_ps(rt);
  }
  const int literal = live & ~finish & ~advance;

  // Lanes that go on with the pass the intervals settled.
  const __m256d go_on = LaneMask(advance);
  const __m128i lane_bits = _mm_setr_epi32(1, 2, 4, 8);
  const __m128i one_more =  // -1 where advancing
      _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(advance), lane_bits), lane_bits);
  _mm_store_si128(reinterpret_cast<__m128i*>(book.pass + first), _mm_sub_epi32(pass, one_more));
  vec.zx = _mm256_blendv_pd(vec.zx, _mm256_cvtps_pd(zx_next), go_on);
  vec.zy = _mm256_blendv_pd(vec.zy, _mm256_cvtps_pd(zy_next), go_on);

  if (finish) {
    alignas(16) float r_value[kWidth];
    _mm_store_ps(r_value, r_next);
    FinishLanes(work, book, vec, v, finish, escapes, r_value);
  }
  if (!literal) return;
  alignas(32) double zx[kWidth], zy[kWidth], cx[kWidth], cy[kWidth];
  _mm256_store_pd(zx, vec.zx);
  _mm256_store_pd(zy, vec.zy);
  _mm256_store_pd(cx, vec.cx);
  _mm256_store_pd(cy, vec.cy);
  for (int bits = literal; bits; bits &= bits - 1) {
    const int k = std::countr_zero(static_cast<unsigned>(bits));
    const int lane = first + k;
    const bool at_end = (last >> k) & 1;
    const bool decided = ((escapes | stays) >> k) & 1 && (at_end || (zx_known & zy_known) >> k & 1);
    if (!decided) ++work.stats.fallback_passes;
    float fzx = static_cast<float>(zx[k]);
    float fzy = static_cast<float>(zy[k]);
    float r = 0.0f;
    if (IteratePass(fzx, fzy, static_cast<float>(cx[k]), static_cast<float>(cy[k]),
                    work.request.rmax, r)) {
      FinishPoint(work, book, vec, v, k, static_cast<std::int16_t>(book.pass[lane]), r);
    } else if (at_end) {
      FinishPoint(work, book, vec, v, k, 0, r);
    } else {
      // A pass that leaves z as it was is repeated unchanged by every pass
      // after it: straight on to the last one (which gives R).
      const bool fixed =
          std::bit_cast<std::uint32_t>(fzx) == std::bit_cast<std::uint32_t>(static_cast<float>(zx[k])) &&
          std::bit_cast<std::uint32_t>(fzy) == std::bit_cast<std::uint32_t>(static_cast<float>(zy[k]));
      const __m256d mask = LaneMask(1 << k);
      vec.zx = _mm256_blendv_pd(vec.zx, _mm256_set1_pd(fzx), mask);
      vec.zy = _mm256_blendv_pd(vec.zy, _mm256_set1_pd(fzy), mask);
      book.pass[lane] = fixed ? work.request.passes : book.pass[lane] + 1;
    }
  }
}

// The closer look of a normal band at the current pass of vector `v`:
// where the bits of the sums settle ZX and ZY (as in CommonPassNormal), the
// intervals settle the escape test and R, and so every live lane either
// finishes or goes on, the pass is made here; otherwise ResolvePass makes
// it. `rmax` is RMAX, at most 2^100, so a lane that stays has its sums in
// the range of a normal band, as the common pass's q proves it there.
PLAVEN_LANES inline void ResolvePassNormal(RangeWork& work, Book& book, Vector& vec, int v,
                                           __m256d rmax) {
  const int first = v * kWidth;
  const __m256d x2e = _mm256_mul_pd(vec.zx, vec.zx);
  const __m256d y2e = _mm256_mul_pd(vec.zy, vec.zy);
  const __m256d p = _mm256_mul_pd(_mm256_add_pd(vec.zx, vec.zx), vec.zy);
  const __m256d d1 = _mm256_sub_pd(x2e, y2e);
  const __m256d zx_sum = _mm256_add_pd(d1, vec.cx);
  const __m256d zy_sum = _mm256_add_pd(p, vec.cy);
  const __m256d rt = _mm256_add_pd(y2e, _mm256_cvtps_pd(_mm256_cvtpd_ps(x2e)));
  const __m256d no_cancel = _mm256_or_pd(
      _mm256_cmp_pd(_mm256_add_pd(Abs(d1), _mm256_set1_pd(0x1p-113)),
                    _mm256_mul_pd(Abs(zx_sum), _mm256_set1_pd(4096.0)), _CMP_LE_OQ),
      _mm256_cmp_pd(d1, _mm256_setzero_pd(), _CMP_EQ_OQ));
  __m256d zx_next, zy_next;
  const __m256i clear = _mm256_and_si256(ClearOfBoundary(zx_sum, zx_next),
                                         ClearOfBoundary(zy_sum, zy_next));
  const int settled = _mm256_movemask_pd(
      _mm256_and_pd(_mm256_castsi256_pd(clear), no_cancel));
  const Rounded rt_round = RoundSingle(rt);
  const int escapes = _mm256_movemask_pd(_mm256_cmp_pd(Scaled(rt, kBelow), rmax, _CMP_GT_OQ));
  const int stays = _mm256_movemask_pd(_mm256_cmp_pd(Scaled(rt, kAbove), rmax, _CMP_LE_OQ));
  const __m128i pass = _mm_load_si128(reinterpret_cast<const __m128i*>(book.pass + first));
  const int last = _mm_movemask_ps(
      _mm_castsi128_ps(_mm_cmpeq_epi32(pass, _mm_set1_epi32(work.request.passes))));
  const int live = book.live[v];
  const int finish = (escapes | (stays & last)) & Mask(rt_round.same) & live;
  const int advance = stays & ~last & settled & live;
  if ((finish | advance) != live) {
    ResolvePass(work, book, vec, v);
    return;
  }
  const __m128i lane_bits = _mm_setr_epi32(1, 2, 4, 8);
  const __m128i one_more =  // -1 where advancing
      _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(advance), lane_bits), lane_bits);
  _mm_store_si128(reinterpret_cast<__m128i*>(book.pass + first), _mm_sub_epi32(pass, one_more));
  const __m256d go_on = LaneMask(advance);
  vec.zx = _mm256_blendv_pd(vec.zx, zx_next, go_on);
  vec.zy = _mm256_blendv_pd(vec.zy, zy_next, go_on);
  if (finish) {
    alignas(16) float r_value[kWidth];
    _mm_store_ps(r_value, rt_round.value);
    FinishLanes(work, book, vec, v, finish, escapes, r_value);
  }
}

// The limit Q of the common escape test, see above.
PLAVEN_LANES inline __m256d StayLimit(float rmax) {
  return _mm256_set1_pd((static_cast<double>(rmax) - 0x1p-149) * (1.0 - 0x1p-22));
}

// The common passes vector `v` can make before one of its lanes reaches
// its last pass; -1 when it holds no point.
PLAVEN_LANES inline std::int64_t PassesBeforeLast(const Book& book, int v, std::int32_t passes) {
  if (book.live[v] == 0) return -1;
  const __m128i lane_bits = _mm_setr_epi32(1, 2, 4, 8);
  const __m128i live =
      _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(book.live[v]), lane_bits), lane_bits);
  const __m128i pass = _mm_load_si128(reinterpret_cast<const __m128i*>(book.pass + v * kWidth));
  __m128i left = _mm_blendv_epi8(_mm_set1_epi32(std::numeric_limits<std::int32_t>::max()),
                                 _mm_sub_epi32(_mm_set1_epi32(passes), pass), live);
  left = _mm_min_epi32(left, _mm_shuffle_epi32(left, 0x4E));
  left = _mm_min_epi32(left, _mm_shuffle_epi32(left, 0xB1));
  return _mm_cvtsi128_si32(left);
}

PLAVEN_LANES inline void AddPasses(Book& book, int v, std::int32_t made) {
  __m128i* pass = reinterpret_cast<__m128i*>(book.pass + v * kWidth);
  _mm_store_si128(pass, _mm_add_epi32(_mm_load_si128(pass), _mm_set1_epi32(made)));
}

// The limit of the common escape test of a normal band: Q, and at most
// 2^100.
PLAVEN_LANES inline __m256d NormalStayLimit(float rmax) {
  return _mm256_min_pd(StayLimit(rmax), _mm256_set1_pd(kNormalLimit));
}

// Whether a point's c keeps a normal band normal (see above).
bool NormalColumn(float cx) { return std::fabs(cx) <= kNormalLimit; }
bool NormalRow(float cy) {
  return std::fabs(cy) <= kNormalLimit && (cy == 0.0f || std::fabs(cy) >= kSmallestRow);
}

// Whether the points [begin, begin + count) of the grid form a normal band:
// RMAX at most 2^100, and every point's c as NormalColumn and NormalRow ask.
// The columns' real parts run monotonically from the first column to the
// last (or are all not-a-number), so the two outer columns stand for all.
bool NormalBand(const ScanRequest& r, const float* columns, std::int64_t begin,
                std::int64_t count) {
  if (!(r.rmax <= kNormalLimit)) return false;
  const std::int32_t last_column = r.nx - 1;
  for (const std::int32_t column : {0, last_column}) {
    if (!NormalColumn(columns ? columns[column] : GridPosition(column, r.dx, r.xmin))) {
      return false;
    }
  }
  const std::int64_t last = begin + count - 1;
  for (std::int64_t row = begin / r.nx; row <= last / r.nx; ++row) {
    if (!NormalRow(GridPosition(static_cast<std::int32_t>(row), r.dy, r.ymin))) return false;
  }
  return true;
}

// The range's points through the lanes, with the common pass of a normal
// band or the one with intervals.
template <bool kNormal>
PLAVEN_LANES void IterateInLanes(RangeWork& work) {
  const ScanRequest& request = work.request;
  Book book = {};
  Vector vec[kVectors];
  std::int64_t budget[kVectors];  // common passes left before a closer look; -1: no point
  std::int32_t made[kVectors];    // common passes made since the last closer look
  for (int v = 0; v < kVectors; ++v) {
    vec[v] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
    for (int k = 0; k < kWidth; ++k) LoadNextPoint(work, book, vec[v], v, k);
    budget[v] = PassesBeforeLast(book, v, request.passes);
    made[v] = 0;
  }
  const __m256d stay_limit = kNormal ? NormalStayLimit(request.rmax) : StayLimit(request.rmax);
  const __m256d rmax = _mm256_set1_pd(request.rmax);
  // Common passes of all vectors at once, as many as every vector with a
  // point can make before one of its lanes reaches its last pass. A vector
  // that needs a closer look (a lane that may escape, an undecided rounding,
  // a lane at its last pass) gets it at once, and its finished lanes take
  // the next points; a vector without a point idles along (z = c = 0).
  while (work.active > 0) {
    std::int64_t run = std::numeric_limits<std::int64_t>::max();
    for (int v = 0; v < kVectors; ++v) {
      if (budget[v] >= 0) run = std::min(run, budget[v]);
    }
    __m256d zx[kVectors], zy[kVectors];
    int idle = 0;  // the vectors without a point
    for (int v = 0; v < kVectors; ++v) {
      zx[v] = vec[v].zx;
      zy[v] = vec[v].zy;
      idle |= (budget[v] < 0) << v;
    }
    std::int64_t together = 0;  // passes every vector made
    int settled = (1 << kVectors) - 1;
    for (; together < run; ++together) {
      settled = idle;
#pragma GCC unroll 4
      for (int v = 0; v < kVectors; ++v) {
        const bool made_pass =
            kNormal ? CommonPassNormal(zx[v], zy[v], vec[v].cx, vec[v].cy, stay_limit)
                    : CommonPass(zx[v], zy[v], vec[v].cx, vec[v].cy, stay_limit);
        settled |= made_pass << v;
      }
      if (settled != (1 << kVectors) - 1) break;
    }
    for (int v = 0; v < kVectors; ++v) {
      vec[v].zx = zx[v];
      vec[v].zy = zy[v];
      if (budget[v] < 0) continue;
      // The vector made `together` passes, one more where it settled the
      // pass that another could not.
      const std::int64_t passes = together + (together < run ? (settled >> v & 1) : 0);
      budget[v] -= passes;
      made[v] += static_cast<std::int32_t>(passes);
      if (budget[v] > 0 && (together == run || (settled >> v & 1))) continue;
      AddPasses(book, v, made[v]);
      made[v] = 0;
      if (kNormal) {
        ResolvePassNormal(work, book, vec[v], v, rmax);
      } else {
        ResolvePass(work, book, vec[v], v);
      }
      budget[v] = PassesBeforeLast(book, v, request.passes);
    }
  }
}

}  // namespace

PLAVEN_LANES void IterateRangeLanes(const ScanRequest& request, std::int64_t begin,
                                    std::int64_t end, PointOutcome* outcomes,
                                    ScanStats& stats, const float* columns) {
  RangeWork work(request, columns, begin, end - begin, outcomes, stats);
  if (work.count <= 0) return;
  if (NormalBand(request, columns, begin, work.count)) {
    IterateInLanes<true>(work);
  } else {
    IterateInLanes<false>(work);
  }
}

PLAVEN_LANES LanePass PassInLanes(float zx, float zy, float cx, float cy, float rmax) {
  ScanRequest request;
  request.passes = 2;
  request.rmax = rmax;
  ScanStats stats;
  PointOutcome outcome;
  RangeWork work(request, nullptr, 0, 0, &outcome, stats);
  Book book = {};
  book.point[0] = 0;
  book.pass[0] = 1;
  book.live[0] = 1;
  work.active = 1;
  const __m256d lane0 = LaneMask(1);
  Vector vec{_mm256_and_pd(_mm256_set1_pd(zx), lane0), _mm256_and_pd(_mm256_set1_pd(zy), lane0),
             _mm256_and_pd(_mm256_set1_pd(cx), lane0), _mm256_and_pd(_mm256_set1_pd(cy), lane0)};
  // The common pass of a normal band where this pass could be one of such
  // a band: c as there, and ZY zero on a row where CY is zero.
  const bool normal = NormalColumn(cx) && NormalRow(cy) && (cy != 0.0f || zy == 0.0f);
  if (normal ? CommonPassNormal(vec.zx, vec.zy, vec.cx, vec.cy, NormalStayLimit(rmax))
             : CommonPass(vec.zx, vec.zy, vec.cx, vec.cy, StayLimit(rmax))) {
    return {static_cast<float>(_mm256_cvtsd_f64(vec.zx)), static_cast<float>(_mm256_cvtsd_f64(vec.zy)),
            false, true, false};
  }
  ResolvePass(work, book, vec, 0);
  const bool fallback = stats.fallback_passes != 0;
  if (book.point[0] < 0) return {zx, zy, true, false, fallback};
  return {static_cast<float>(_mm256_cvtsd_f64(vec.zx)), static_cast<float>(_mm256_cvtsd_f64(vec.zy)),
          false, false, fallback};
}

}  // namespace job
