// One pass of the z = z^2 + c iteration in vector lanes, in double
// precision, with the exact outcome of the extended sub-steps, and the tests
// that prove it: why the lanes' arithmetic (lane_passes.h) is exact, and the
// constants it uses. Used by the lanes of the fast scan only.
//
// Every proof here is about one lane: the operations of a lane are the same
// IEEE double operations in every form of the lanes (four lanes of AVX2,
// eight of AVX-512), each lane rounding on its own. The width decides only
// which lanes share a vector, and so a common pass (a vector makes it when
// every one of its lanes settles it; otherwise the vector gets the closer
// look, which decides each lane on its own as well), how the lane masks are
// held (vectors of all-ones lanes, or mask registers, where a test that
// narrows the lanes of the one before gives the conjunction of the two), and
// how finished lanes take their next points (in lane order, the lowest lane
// the first point, by a permuted or an expanding load; on a shallow grid all
// lanes of a vector at once, when the last of them is finished). So what
// follows holds for any width.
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
// Q = RN(RN(RMAX - 2^-149)(1 - 2^-22)) (StayLimitOf), which is at most
// (RMAX - 2^-149)(1 - 2^-22)(1 + u)^2, proves e <= RMAX. When Q is negative
// (RMAX at most 2^-149, or below 0) the test never passes; a not-a-number q
// (a not-a-number iterate, whose e is one as well), an infinite RMAX or a
// not-a-number one never lets a point escape and passes it. Every other
// pass gets a closer look with Rt itself, d = RN53(Y2e + X2): hi = d(1 +
// 2^-51) not greater than RMAX proves that e is not, lo = d(1 - 2^-51)
// greater than RMAX proves that e is.
//
// The common pass of a normal band. Where the band keeps every sum of the
// common pass in the normal range of the 32-bit reals (InNormalBand, in
// scan_lanes.cpp), the lanes settle ZX and ZY from the bits of the double
// sums alone, without the intervals. For a double d with 2^-126 <= |d| <
// 2^127, rounding to 32 bits keeps the top 24 bits of its significand; the
// 29 bits it drops tell, in units of d's last place (ulp), how far d lies
// from the boundary halfway between the two 32-bit reals around it. In c
// the extended sum lies within 2^-52 |d| < 2 ulp of d; in d within 2^-52
// (|d1| + |d2|), which the cancellation test below keeps under 8197 ulp.
// When the dropped bits t lie at least 2^14 from 2^28 (the boundary), no
// boundary lies within 2^14 ulp of d, so the extended sum rounds as d does,
// and d is rounded by adding 2^28 to its bits and clearing the 29 (a carry
// into the exponent is the rounding up to the next power of two). The lanes
// add 2^28 + 2^14 (kRoundShift): the dropped bits of the result are then at
// least 2^15 exactly where t < 2^28 - 2^14 or t >= 2^28 + 2^14, so one test
// of their bits 15 to 28 (kClearBits) finds the sums clear of a boundary,
// and the extra 2^14 changes no rounding there. Those bits lie in the low
// 32 bits of the sum, so a form may test ZX's and ZY's side by side, one in
// each half of a lane (the 4-lane form does). A sum of exactly zero is
// exact in both formats, with the same sign, and its bits round to itself.
//
// A tighter bound, not relied on. With one rounding (c), RN24(RN53(s))
// differs from RN24(s) only where RN53(s) is itself a 32-bit midpoint (a
// midpoint strictly between s and RN53(s) would be a nearer double), and
// where RN64(s) is a midpoint, RN53(s) is the same one; so the formats round
// ZY's sum apart only where d lies exactly on a midpoint (dropped bits
// 2^28). The same holds for ZX where d1's last place divides both CX and
// the spacing of the midpoints beside d2 (then no midpoint lies strictly
// between d1 + CX and e1 + CX). The lanes keep the margin of 2^14 all the
// same: it costs no operation, and its proof covers every case at once.
//
// The cancellation test. Rather than |d1| against |d2|, the common pass and
// the closer look of a normal band compare |d2| with a least ZX sum made
// once per point from its c (LeastZxSum): m = max(|CX| 2^-12, 2^-125), and 0 where c is zero.
// |d2| >= m gives |CX| <= 4096 |d2| (the scaling is exact), so |d1| <=
// |d1 + CX| + |CX| <= (1 + 2^-53)|d2| + 4096 |d2| and the extended sum lies
// within 2^-52 (|d1| + |d2|) <= 2^-52 (4098 + 2^-53)|d2| < 8197 ulp of d2,
// below 2^14; and |d2| >= 2^-125 keeps d2 normal. d1 = 0 needs no test of
// its own: d2 = CX, and |CX| >= m unless |CX| < 2^-113. Where c is zero the
// iterate is zero from the start and every sum an exact zero, so a least
// ZX sum of 0 settles it; an empty lane holds z = c = 0 as well. A pass this
// test leaves (d2 cancelled below m, or d1 = 0 beside a tiny CX) gets the
// general closer look below, with the intervals and the exact sums (which
// find d1 = 0 exact).
//
// Fused sums. The common pass of a normal band forms d1, q and ZY's sum
// with one fused multiply-add each: RN(ZX*ZX - Y2e), RN(ZX*ZX + Y2e) and
// RN((ZX+ZX)*ZY + CY). The products are exact in double precision (see
// above), so each is the same single rounding of the same exact sum as the
// product followed by the addition, with the same infinities, not-a-number
// values and signs of zero; the compiler never fuses anything itself.
// The 4-lane form's written-out single pass on halves takes ZY's sum as
// RN(ZX*(ZY+ZY) + CY), doubling ZY, whose chain from the pass before is
// the shorter: both doublings are exact (ZX and ZY are a point's c or
// 32-bit reals of a pass whose q was at most 2^100, far inside the double
// range), so
// ZX*(ZY+ZY) is the same exact product as (ZX+ZX)*ZY, rounded the same.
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
// Blocks of passes. Both forms make the long runs of common passes of a
// normal band in blocks (kHazardBlock passes of every vector) whose tests
// they look at once, at the end (every extreme below is of the 32-bit
// halves of one lane, so the width of a vector only decides how many lanes
// it notes side by side): each pass makes the arithmetic of the
// common pass and rounds ZX and ZY from the bits of the sums as it does (x
// and y, the bits plus kRoundShift), and notes, per lane, over every
// vector and pass of the block, hx = the unsigned least of the 32-bit
// halves of x & kKeep and y & kKeep (kKeep: the 29 dropped bits in the low
// half, all but the sign in the high one) and hq = the unsigned greatest
// of the halves of q's bits. The block holds where, in every lane, hx's
// low halves are at least 2^15 and its high halves at least H, and hq's
// high halves at most L (LimitsOf); then the block's z replaces the
// vector's, otherwise its passes are made again one by one from its start.
// A block that holds is every one of its passes made as the common pass
// makes it, because each pass passed each of that pass's tests:
//   - the bit test: a low half of x & kKeep is the 29 bits a 32-bit
//     rounding drops, at least 2^15 exactly where their bits 15 to 28 are
//     not all 0 (BothClear's test); the same for y;
//   - the cancellation test: the bits of |x| are those of |d2| plus
//     kRoundShift (|d2| < 2^102: no carry into the sign), so a high half of
//     x & kKeep of at least H = ceil((bits of m + kRoundShift) / 2^32), for
//     the lane's least ZX sum m > 0, gives bits of |d2| + kRoundShift >= H
//     2^32 >= bits of m + kRoundShift, and non-negative doubles order as
//     their bits: |d2| >= m. H is the greatest over the vectors (a larger m
//     proves as much), 0 where m is 0 (that test always passes); blocks are
//     not made where a lane's m is 0 in one vector and not in another (its
//     exact zero sums would fail every block). ZY's sum meets the same
//     bound, which the common pass does not ask: only a stricter test;
//   - the escape test: q >= 0 (a sum of squares, or not-a-number), and a
//     high half of at most L = floor((bits of Q + 1) / 2^32) - 1 gives bits
//     of q <= (L + 1) 2^32 - 1 <= bits of Q, so q <= Q; a not-a-number q of
//     either sign has a high half above L (blocks need Q >= 2^-149, so L >=
//     0 and Q is finite).
// A pass that fails a test leaves its mark: the first such pass in a lane
// starts from the exact z of the passes before it (finite and in range),
// so its test is computed as the common pass computes it and fails there,
// and minima only fall and maxima only rise, whatever the passes after it
// make of the lane (values past an escape included). So a block holds only
// where no pass failed. Blocks come only after the first 64 passes of a
// run (kSinglePasses): a block that fails costs its passes twice.
//
// ZY's sum halved. The blocks of both forms take ZY's sum without
// doubling anything: h = RN(ZX*ZY + CY/2), and y = bits of h + S, with S =
// kRoundShift + 2^52 where CY is not zero and S = kRoundShift where it is.
// Then y is the common pass's bits of ZY's sum d plus kRoundShift, except
// where d is an exact zero and CY is not, and there the block fails:
//   - CY/2 is exact (CY is 0, or a 32-bit real of at least 2^-60), ZX*ZY
//     is exact, and 2(ZX*ZY + CY/2) is the exact sum s of the common pass;
//     scaling by 2 is exact and commutes with rounding to nearest where no
//     result leaves the normal doubles (|s| < 2^102 and d zero or at least
//     2^-108 in magnitude, as the range above holds), so d = 2h;
//   - where d is not zero, h is a normal double of d's sign and
//     significand with an exponent one lower, so bits of d = bits of h +
//     2^52 (bit 52 is the exponent's lowest);
//   - where CY is zero (a row on the real axis, or an empty lane), d is a
//     zero, and so is h, of the same sign (2 ZX ZY, ZX ZY, CY and CY/2 are
//     zeros of the same signs, and a sum of two zeros takes the sign the
//     common pass's takes), and S adds no 2^52: y is the same;
//   - where CY is not zero and d is an exact zero (P = -CY), y = 2^52 +
//     kRoundShift instead of kRoundShift, whose high half with kKeep is
//     2^20; that lane's c is not zero, so its least ZX sum m is at least
//     2^-125, whose bits are at least 898 2^52, and the block's H for it
//     at least 898 2^20 > 2^20: its hx fails the limit, and the block's
//     passes are made again one by one with the common pass's own sums.
// So every block that holds made each of its passes as the common pass
// makes it. This takes one operation less per vector and pass than the
// doubling of ZX or ZY; CY/2 and S are made once per run of blocks.
//
// The common pass on halves. Both forms make each single common pass of a
// normal band with the tests of a block on that one pass of one vector
// (the 8-lane form with the changes at the end): x and y are the bits of the sums plus kRoundShift, and in each
// lane the low half of x & kKeep is replaced by the unsigned least of the
// low halves of x & kKeep and y & kKeep; the pass is taken where q <= Q
// (the common escape test, a compare of doubles) and, in every lane, that
// low half is at least 2^15 and the high half at least H = ceil((bits of m
// + kRoundShift) / 2^32), for the lane's own least ZX sum m (H = 0 where m
// is 0). Then every test of the common pass holds, as in a block:
//   - the bit test: the least of the two low halves, each the 29 bits a
//     32-bit rounding drops, is at least 2^15 exactly where neither sum
//     has its bits 15 to 28 all 0 (BothClear's test of both sums);
//   - the cancellation test: a high half of x & kKeep of at least H gives
//     |d2| >= m (as in a block, above); where m is 0 the test passes, as
//     the common pass's comparison with a least ZX sum of 0 does. ZY's
//     sum is held to no such bound, as the common pass does not hold it;
//   - the escape test is the common pass's own.
// The rounding is BothClear's (the bits of x and y less the dropped ones),
// so a pass taken is the common pass, and one that is not gets the closer
// look as before. Every lane has its own H, so lanes whose m is 0 beside
// lanes whose m is not, in the same or another vector, pass as they do in
// the common pass. The cancellation test is folded into the compare of
// the bits: fewer operations and constants than CommonPassNormal's tests.
// Each half is compared signed, greater than its limit less 1, which is
// at least the limit: every half compared is below 2^31 (a low half is at
// most kDropped = 2^29 - 1, the high half has its sign bit cleared by
// kKeep), and so is each limit (2^15; H, as the bits of a finite m are
// below 2^63 - 2^32 - kRoundShift), so as signed numbers a half v >= limit
// exactly where v > limit - 1; where H is 0 the high limit less 1 is -1,
// which every such half is above, as it is at least 0.
// The 8-lane form makes the same test of ZX's sum with an unsigned compare
// of each half of x & kKeep with its limit, (H << 32) | 2^15 (its
// instruction set compares unsigned halves directly, so no limit less 1),
// and tests ZY's sum on its own: a bit of kClearBits set in y, into the
// mask of the escape test, which is BothClear's test of ZY. Neither the low
// halves' least nor ZY's high half enters that compare, so ZY's sum is held
// to no bound beyond BothClear's, as above, and a pass it takes is the
// common pass. Against CommonPassNormal it saves the absolute value and
// the compare of doubles of the cancellation test, and no test waits for
// more than one mask before it.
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
// all exceptions masked, no flush to zero; fused operations only as above.
#pragma once

#include <cstdint>

namespace job::lanes {

constexpr double kBelow = 1.0 - 0x1p-51;  // the interval ends of c and e
constexpr double kAbove = 1.0 + 0x1p-51;
constexpr double kBoundFactor = 0x1p-51;  // B of d
constexpr std::int64_t kDropped = (std::int64_t{1} << 29) - 1;  // bits a 32-bit rounding drops
constexpr std::int64_t kNear = 1 << 14;  // ulp of the double kept clear of a boundary
constexpr std::int64_t kRoundShift = (kDropped + 1) / 2 + kNear;  // 2^28 + kNear, added to a sum's bits
constexpr std::int64_t kClearBits = kDropped & ~(2 * kNear - 1);  // bits 15 to 28: at least 2 kNear
constexpr double kNormalLimit = 0x1p100;  // the largest q, RMAX and |C| of a normal band
constexpr double kSmallestRow = 0x1p-60;  // the smallest |CY| of a normal band but 0

// The escape test's limit Q: X2 may exceed X2e by 2^-24 of it, or by half
// the smallest subnormal (below kSmallestSubnormal), and q is rounded twice.
constexpr double kSmallestSubnormal = 0x1p-149;
constexpr double kStayFactor = 1.0 - 0x1p-22;
constexpr double StayLimitOf(float rmax) {
  return (static_cast<double>(rmax) - kSmallestSubnormal) * kStayFactor;
}

// The common pass's cancellation test (LeastZxSum): |d2| at least |CX|
// kCancellationScale, and at least kLeastZxSum.
constexpr double kCancellationScale = 0x1p-12;
constexpr double kLeastZxSum = 0x1p-125;

}  // namespace job::lanes
