// The arithmetic of one pass in lanes, for any form F of the lanes (F's
// width, vectors and masks): the sums, the intervals and the common passes
// whose proofs lane_rounding.h gives. Included by each form's file inside
// its target region, after the form, so each form has its own copy.
#pragma once

namespace job::lanes {
namespace {

// The double results of one pass of a vector, before any rounding to 32
// bits: the exact products X2e = ZX*ZX, Y2e = ZY*ZY and P = (ZX+ZX)*ZY, and
// the sums d1 = X2e - Y2e, d2 = d1 + CX (ZX's) and P + CY (ZY's).
template <class F>
struct PassSums {
  typename F::Real x2e, y2e, p, d1, zx_sum, zy_sum;
};

template <class F>
PassSums<F> SumsOf(typename F::Real zx, typename F::Real zy, typename F::Real cx,
                   typename F::Real cy) {
  PassSums<F> s;
  s.x2e = F::Mul(zx, zx);
  s.y2e = F::Mul(zy, zy);
  s.p = F::Mul(F::Add(zx, zx), zy);
  s.d1 = F::Sub(s.x2e, s.y2e);
  s.zx_sum = F::Add(s.d1, cx);
  s.zy_sum = F::Add(s.p, cy);
  return s;
}

// Rt = Y2e + X2 in double precision, X2 being X2e rounded to 32 bits (exact:
// X2e is exact, and the conversion rounds once).
template <class F>
typename F::Real EscapeSum(const PassSums<F>& s) {
  return F::Add(s.y2e, F::Widen(F::ToNarrow(s.x2e)));
}

template <class F>
typename F::Real Scaled(typename F::Real v, double factor) {
  return F::Mul(v, F::Set(factor));
}

// The lanes where two doubles round to the same 32 bits, and that 32-bit
// real.
template <class F>
struct Rounded {
  unsigned same;
  typename F::Narrow value;
};

template <class F>
Rounded<F> RoundBoth(typename F::Real lo, typename F::Real hi) {
  const typename F::Narrow low = F::ToNarrow(lo);
  return {F::SameBits(low, F::ToNarrow(hi)), low};
}

// The interval of sub-step d: d2 -+ 2^-51 (|d1| + |d2|).
template <class F>
Rounded<F> RoundZx(typename F::Real d1, typename F::Real d2) {
  const typename F::Real bound = Scaled<F>(F::Add(F::Abs(d1), F::Abs(d2)), kBoundFactor);
  return RoundBoth<F>(F::Sub(d2, bound), F::Add(d2, bound));
}

// The interval of sub-steps c and e: d(1 -+ 2^-51).
template <class F>
Rounded<F> RoundSingle(typename F::Real d) {
  return RoundBoth<F>(Scaled<F>(d, kBelow), Scaled<F>(d, kAbove));
}

// One common pass of one vector: when the intervals settle ZX and ZY in
// every lane and q proves that none escapes, advances the vector and returns
// true; otherwise leaves it.
template <class F>
bool CommonPass(typename F::Real& zx, typename F::Real& zy, typename F::Real cx,
                typename F::Real cy, typename F::Real stay_limit) {
  const PassSums<F> sums = SumsOf<F>(zx, zy, cx, cy);
  const Rounded<F> new_zx = RoundZx<F>(sums.d1, sums.zx_sum);
  const Rounded<F> new_zy = RoundSingle<F>(sums.zy_sum);
  const unsigned stays = F::LanesOf(F::NotGt(F::Add(sums.x2e, sums.y2e), stay_limit));
  if ((new_zx.same & new_zy.same & stays) != F::kAll) return false;
  zx = F::Widen(new_zx.value);
  zy = F::Widen(new_zy.value);
  return true;
}

// The least |ZX sum| with which the common pass of a normal band settles a
// lane's ZX, from its c (see lane_rounding.h): |CX| 2^-12, and at least
// 2^-125; 0 where c is zero, whose iterate stays zero.
template <class F>
typename F::Real LeastZxSum(typename F::Real cx, typename F::Real cy) {
  const typename F::Real least =
      F::Max(Scaled<F>(F::Abs(cx), kCancellationScale), F::Set(kLeastZxSum));
  return F::ZeroWhere(F::And(F::Eq(cx, F::Zero()), F::Eq(cy, F::Zero())), least);
}

// The sums of a pass of a normal band, with X2e fused into them (exact, as
// X2e and P are; see lane_rounding.h): Y2e, q = X2e + Y2e, and the sums of
// ZX and ZY.
template <class F>
struct FusedSums {
  typename F::Real y2e, q, zx_sum, zy_sum;
};

template <class F>
FusedSums<F> FusedSumsOf(typename F::Real zx, typename F::Real zy, typename F::Real cx,
                         typename F::Real cy) {
  FusedSums<F> s;
  s.y2e = F::Mul(zy, zy);
  s.q = F::MulAdd(zx, zx, s.y2e);
  s.zx_sum = F::Add(F::MulSub(zx, zx, s.y2e), cx);
  s.zy_sum = F::MulAdd(F::Add(zx, zx), zy, cy);
  return s;
}

// The lanes of `m` whose ZX and ZY the bits of the sums settle in a normal
// band (the cancellation test against the lane's least ZX sum, then each
// sum clear of a boundary), with ZX and ZY rounded to 32 bits (as doubles)
// in `zx_next` and `zy_next` there: a mask of F::BothClear, read with
// F::All or F::LanesOfHalves.
template <class F>
typename F::Mask SettledByBits(typename F::Mask m, const FusedSums<F>& s, typename F::Real least,
                               typename F::Real& zx_next, typename F::Real& zy_next) {
  m = F::LeWhere(m, least, F::Abs(s.zx_sum));
  return F::BothClear(m, s.zx_sum, s.zy_sum, kRoundShift, kClearBits, kDropped, zx_next,
                      zy_next);
}

// The common pass of a normal band with the fewest operations: when the
// escape test proves that no lane escapes (q at most Q and 2^100) and the
// bits of the sums settle ZX and ZY in every lane, advances the vector and
// returns true; otherwise leaves it. Each test narrows the lanes of the one
// before.
template <class F>
bool CommonPassNormal(typename F::Real& zx, typename F::Real& zy, typename F::Real cx,
                      typename F::Real cy, typename F::Real least, typename F::Real stay_limit) {
  const FusedSums<F> sums = FusedSumsOf<F>(zx, zy, cx, cy);
  typename F::Real zx_next, zy_next;
  if (!F::All(SettledByBits<F>(F::Le(sums.q, stay_limit), sums, least, zx_next, zy_next))) {
    return false;
  }
  zx = zx_next;
  zy = zy_next;
  return true;
}

// The lanes where a + b, whose double result is s, is exact.
template <class F>
unsigned ExactSum(typename F::Real a, typename F::Real b, typename F::Real s) {
  const typename F::Real bb = F::Sub(s, a);
  const typename F::Real t = F::Add(F::Sub(a, F::Sub(s, bb)), F::Sub(b, bb));
  return F::LanesOf(F::Eq(t, F::Zero()));
}

// The lanes holding an infinity or a not-a-number value.
template <class F>
unsigned NotFinite(typename F::Real v) {
  return F::LanesOf(F::NotLt(F::Abs(v), F::Set(__builtin_inf())));
}

// The limit Q of the common escape test (lane_rounding.h).
template <class F>
typename F::Real StayLimit(float rmax) {
  return F::Set(StayLimitOf(rmax));
}

// The limit of the common escape test of a normal band: Q, and at most
// 2^100.
template <class F>
typename F::Real NormalStayLimit(float rmax) {
  const double limit = StayLimitOf(rmax);
  return F::Set(limit < kNormalLimit ? limit : kNormalLimit);
}

}  // namespace
}  // namespace job::lanes
