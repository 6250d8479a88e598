// One pass of the z = z^2 + c iteration in vector lanes: four iterates per
// 256-bit vector, in double precision, with the exact outcome of the
// extended sub-steps, and the tests that prove it. Used by the lanes of the
// fast scan (scan_lanes.cpp) only.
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
// not-a-number one never lets a point escape and passes it. Every other
// pass gets a closer look with Rt itself, d = RN53(Y2e + X2): hi = d(1 +
// 2^-51) not greater than RMAX proves that e is not, lo = d(1 - 2^-51)
// greater than RMAX proves that e is.
//
// The common pass of a normal band. Where the band keeps every sum of the
// common pass in the normal range of the 32-bit reals (NormalBand, in
// scan_lanes.cpp), the lanes settle ZX and ZY from the bits of the double
// sums alone, without the intervals. For a double d with 2^-126 <= |d| < 2^127, rounding to 32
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
#pragma once

#include <immintrin.h>

#include <cmath>
#include <cstdint>

#define PLAVEN_LANES __attribute__((target("avx2")))

namespace job::lanes {

constexpr double kBelow = 1.0 - 0x1p-51;  // the interval ends of c and e
constexpr double kAbove = 1.0 + 0x1p-51;
constexpr double kBoundFactor = 0x1p-51;  // B of d
constexpr std::int64_t kDropped = (std::int64_t{1} << 29) - 1;  // bits a 32-bit rounding drops
constexpr std::int64_t kNear = 1 << 14;  // ulp of the double kept clear of a boundary
constexpr double kNormalLimit = 0x1p100;  // the largest q, RMAX and |C| of a normal band
constexpr double kSmallestRow = 0x1p-60;  // the smallest |CY| of a normal band but 0

PLAVEN_LANES inline __m256d Abs(__m256d v) {
  return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
}

PLAVEN_LANES inline __m256d Scaled(__m256d v, double factor) {
  return _mm256_mul_pd(v, _mm256_set1_pd(factor));
}

// The double results of one pass of a vector, before any rounding to 32
// bits: the exact products X2e = ZX*ZX, Y2e = ZY*ZY and P = (ZX+ZX)*ZY, and
// the sums d1 = X2e - Y2e, d2 = d1 + CX (ZX's) and P + CY (ZY's).
struct PassSums {
  __m256d x2e, y2e, p, d1, zx_sum, zy_sum;
};

PLAVEN_LANES inline PassSums SumsOf(__m256d zx, __m256d zy, __m256d cx, __m256d cy) {
  PassSums s;
  s.x2e = _mm256_mul_pd(zx, zx);
  s.y2e = _mm256_mul_pd(zy, zy);
  s.p = _mm256_mul_pd(_mm256_add_pd(zx, zx), zy);
  s.d1 = _mm256_sub_pd(s.x2e, s.y2e);
  s.zx_sum = _mm256_add_pd(s.d1, cx);
  s.zy_sum = _mm256_add_pd(s.p, cy);
  return s;
}

// Rt = Y2e + X2 in double precision, X2 being X2e rounded to 32 bits (exact:
// X2e is exact, and the conversion rounds once).
PLAVEN_LANES inline __m256d EscapeSum(const PassSums& s) {
  return _mm256_add_pd(s.y2e, _mm256_cvtps_pd(_mm256_cvtpd_ps(s.x2e)));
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
  const PassSums sums = SumsOf(zx, zy, cx, cy);
  const Rounded new_zx = RoundZx(sums.d1, sums.zx_sum);
  const Rounded new_zy = RoundSingle(sums.zy_sum);
  const __m256d q = _mm256_add_pd(sums.x2e, sums.y2e);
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

// The lanes whose ZX sum d2 = d1 + CX lies near enough to d1 for its bits
// to settle ZX in a normal band, or whose d1 is zero (see above).
PLAVEN_LANES inline __m256d NoCancellation(__m256d d1, __m256d zx_sum) {
  return _mm256_or_pd(
      _mm256_cmp_pd(_mm256_add_pd(Abs(d1), _mm256_set1_pd(0x1p-113)),
                    _mm256_mul_pd(Abs(zx_sum), _mm256_set1_pd(4096.0)), _CMP_LE_OQ),
      _mm256_cmp_pd(d1, _mm256_setzero_pd(), _CMP_EQ_OQ));
}

// The common pass of a normal band (see above): when the bits of the sums
// settle ZX and ZY in every lane and q proves that none escapes (and is at
// most 2^100), advances the vector and returns true; otherwise leaves it.
PLAVEN_LANES inline bool CommonPassNormal(__m256d& zx, __m256d& zy, __m256d cx, __m256d cy,
                                          __m256d stay_limit) {
  const PassSums sums = SumsOf(zx, zy, cx, cy);
  const __m256d q = _mm256_add_pd(sums.x2e, sums.y2e);
  const __m256d no_cancel = NoCancellation(sums.d1, sums.zx_sum);
  __m256d zx_next, zy_next;
  const __m256i clear = _mm256_and_si256(ClearOfBoundary(sums.zx_sum, zx_next),
                                         ClearOfBoundary(sums.zy_sum, zy_next));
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

// The limit Q of the common escape test, see above.
PLAVEN_LANES inline __m256d StayLimit(float rmax) {
  return _mm256_set1_pd((static_cast<double>(rmax) - 0x1p-149) * (1.0 - 0x1p-22));
}

// The limit of the common escape test of a normal band: Q, and at most
// 2^100.
PLAVEN_LANES inline __m256d NormalStayLimit(float rmax) {
  return _mm256_min_pd(StayLimit(rmax), _mm256_set1_pd(kNormalLimit));
}

// Whether a point's c keeps a normal band normal (see above).
inline bool NormalColumn(float cx) { return std::fabs(cx) <= kNormalLimit; }
inline bool NormalRow(float cy) {
  return std::fabs(cy) <= kNormalLimit && (cy == 0.0f || std::fabs(cy) >= kSmallestRow);
}

}  // namespace job::lanes
