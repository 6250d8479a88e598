// The 4-lane form of the vector lanes: four doubles per 256-bit vector,
// lane masks as vectors of all-ones lanes. Included only by
// scan_lanes_avx2.cpp, inside its target region, so that every function
// here is compiled for AVX2 in that file alone.
#pragma once

namespace job::lanes {
namespace {

constexpr int kAvx2Width = 4;

// The lane masks as vectors: bit k of the index sets lane k.
struct LaneMasks {
  alignas(32) std::int64_t bits[1 << kAvx2Width][kAvx2Width];
  constexpr LaneMasks() : bits() {
    for (int m = 0; m < (1 << kAvx2Width); ++m) {
      for (int k = 0; k < kAvx2Width; ++k) bits[m][k] = (m >> k) & 1 ? -1 : 0;
    }
  }
};
constexpr LaneMasks kLaneMasks{};
// For each set of lanes: the 32-bit halves of the doubles at `from` that
// the lanes take in order, the first to the lowest lane of the set.
struct ExpandTable {
  alignas(32) std::int32_t halves[1 << kAvx2Width][2 * kAvx2Width];
  constexpr ExpandTable() : halves() {
    for (int m = 0; m < (1 << kAvx2Width); ++m) {
      int taken = 0;
      for (int k = 0; k < kAvx2Width; ++k) {
        const int at = (m >> k) & 1 ? taken++ : 0;
        halves[m][2 * k] = 2 * at;
        halves[m][2 * k + 1] = 2 * at + 1;
      }
    }
  }
};
constexpr ExpandTable kExpand{};

struct Avx2Form {
  static constexpr const char* kName = "avx2";
  static constexpr int kWidth = kAvx2Width;       // points per vector
  static constexpr int kVectors = 4;              // vectors iterated side by side
  static constexpr unsigned kAll = (1u << kWidth) - 1;
  // Long runs of common passes of a normal band go in blocks of this many,
  // their tests noted on the way and looked at once at the end (Hazards):
  // a test of its own for each sum costs more without mask registers.
  static constexpr int kHazardBlock = 8;

  using Real = __m256d;   // one double per lane
  using Narrow = __m128;  // one 32-bit real per lane
  using Counts = __m128i; // one 32-bit pass count per lane
  using Mask = __m256d;   // all ones in the lanes where it holds

  static Real Set(double v) { return _mm256_set1_pd(v); }
  static Real Zero() { return _mm256_setzero_pd(); }
  static Real Add(Real a, Real b) { return _mm256_add_pd(a, b); }
  static Real Sub(Real a, Real b) { return _mm256_sub_pd(a, b); }
  static Real Mul(Real a, Real b) { return _mm256_mul_pd(a, b); }
  static Real Max(Real a, Real b) { return _mm256_max_pd(a, b); }
  // a*b + c and a*b - c with one rounding: exact where the product is.
  static Real MulAdd(Real a, Real b, Real c) { return _mm256_fmadd_pd(a, b, c); }
  static Real MulSub(Real a, Real b, Real c) { return _mm256_fmsub_pd(a, b, c); }
  static Real Abs(Real v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
  static Real Negate(Real v) { return _mm256_xor_pd(v, _mm256_set1_pd(-0.0)); }
  static Narrow ToNarrow(Real v) { return _mm256_cvtpd_ps(v); }
  static Real Widen(Narrow v) { return _mm256_cvtps_pd(v); }
  static double First(Real v) { return _mm256_cvtsd_f64(v); }
  static Real Load(const double* from) { return _mm256_loadu_pd(from); }
  static void Store(double* to, Real v) { _mm256_store_pd(to, v); }
  static void StoreNarrow(float* to, Narrow v) { _mm_store_ps(to, v); }

  static Mask Gt(Real a, Real b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
  static Mask NotGt(Real a, Real b) { return _mm256_cmp_pd(a, b, _CMP_NGT_UQ); }
  static Mask Le(Real a, Real b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
  static Mask Eq(Real a, Real b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
  static Mask NotLt(Real a, Real b) { return _mm256_cmp_pd(a, b, _CMP_NLT_UQ); }
  static Mask AllLanes() { return _mm256_castsi256_pd(_mm256_set1_epi64x(-1)); }
  static Mask And(Mask a, Mask b) { return _mm256_and_pd(a, b); }
  static Mask Or(Mask a, Mask b) { return _mm256_or_pd(a, b); }
  // `v` with the lanes of `m` zero.
  static Real ZeroWhere(Mask m, Real v) { return _mm256_andnot_pd(m, v); }
  static unsigned LanesOf(Mask m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }
  // The same for a mask from BothClear, which holds one test in each
  // 32-bit half of a lane: the lanes where both halves are all ones.
  static unsigned LanesOfHalves(Mask m) {
    const unsigned halves = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castpd_ps(m)));
    const unsigned pairs = halves & (halves >> 1);
    return (pairs & 1) | ((pairs >> 1) & 2) | ((pairs >> 2) & 4) | ((pairs >> 3) & 8);
  }
  // Whether every lane holds, for any mask.
  static bool All(Mask m) { return _mm256_movemask_ps(_mm256_castpd_ps(m)) == 0xFF; }

  // The lanes where two 32-bit reals have the same bits.
  static unsigned SameBits(Narrow a, Narrow b) {
    return static_cast<unsigned>(_mm_movemask_ps(
        _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(a), _mm_castps_si128(b)))));
  }

  // The lanes of `m` where a <= b.
  static Mask LeWhere(Mask m, Real a, Real b) { return _mm256_and_pd(m, Le(a, b)); }

  // The lanes of `m` where the bits of `sum` plus `shift` have a bit of
  // `test` set, with those bits less the `dropped` ones in `rounded`.
  static Mask TestWhere(Mask m, Real sum, std::int64_t shift, std::int64_t test,
                        std::int64_t dropped, Real& rounded) {
    const __m256i shifted = _mm256_add_epi64(_mm256_castpd_si256(sum), _mm256_set1_epi64x(shift));
    rounded = _mm256_castsi256_pd(_mm256_andnot_si256(_mm256_set1_epi64x(dropped), shifted));
    const __m256i none = _mm256_cmpeq_epi64(_mm256_and_si256(shifted, _mm256_set1_epi64x(test)),
                                            _mm256_setzero_si256());
    return _mm256_andnot_pd(_mm256_castsi256_pd(none), m);
  }

  // The lanes of `m` where the bits of both sums plus `shift` have a bit
  // of `test` (which lies in the low 32 bits) set, with those bits less the
  // `dropped` ones in `x_next` and `y_next`: the two tests side by side,
  // ZX's in the low half of each lane and ZY's in the high one.
  static Mask BothClear(Mask m, Real x_sum, Real y_sum, std::int64_t shift, std::int64_t test,
                        std::int64_t dropped, Real& x_next, Real& y_next) {
    const __m256i by = _mm256_set1_epi64x(shift);
    const __m256i x = _mm256_add_epi64(_mm256_castpd_si256(x_sum), by);
    const __m256i y = _mm256_add_epi64(_mm256_castpd_si256(y_sum), by);
    const __m256i keep = _mm256_set1_epi64x(dropped);
    x_next = _mm256_castsi256_pd(_mm256_andnot_si256(keep, x));
    y_next = _mm256_castsi256_pd(_mm256_andnot_si256(keep, y));
    const __m256i both = _mm256_blend_epi32(x, _mm256_slli_epi64(y, 32), 0xAA);
    const __m256i none = _mm256_cmpeq_epi32(
        _mm256_and_si256(both, _mm256_set1_epi32(static_cast<std::int32_t>(test))),
        _mm256_setzero_si256());
    return _mm256_andnot_pd(_mm256_castsi256_pd(none), m);
  }

  // -- Blocks of common passes (lane_rounding.h, "Blocks of passes") ---------

  // What a block of common passes has seen, per lane, over every vector and
  // pass of it, in running unsigned extremes of 32-bit halves: `x`, the
  // least of the halves of both shifted sums (the sum's bits plus
  // kRoundShift) with the dropped bits kept in the low half and the sign
  // cleared in the high one (kKeep); `q`, the greatest of the halves of
  // q's bits. A pass that fails a test leaves its mark on them whatever the
  // passes after it hold: minima only fall and maxima only rise.
  struct Hazards {
    __m256i x, q;
  };
  // What the block holds to: `x` at least (H << 32) | 2^15 in each lane,
  // `q` at most (L << 32) | 0xFFFFFFFF; and, per vector, what its passes
  // take ZY's sum from: CY / 2, and the shift of its bits (lane_rounding.h,
  // "ZY's sum halved").
  struct HazardLimits {
    __m256i x, q;
    Real half_cy[4];
    __m256i y_shift[4];
  };
  static constexpr std::int64_t kLowHalf = 0xFFFFFFFF;
  static constexpr std::int64_t kKeep = (std::int64_t{0x7FFFFFFF} << 32) | kDropped;
  static constexpr std::int64_t kLeastDropped = kClearBits & -kClearBits;  // 2^15
  // Doubling a normal double adds this to its bits (one to its exponent).
  static constexpr std::int64_t kDoubling = std::int64_t{1} << 52;

  static Hazards NoHazards() { return {_mm256_set1_epi64x(-1), _mm256_setzero_si256()}; }

  // One common pass of a normal band of four vectors without its tests:
  // the arithmetic of CommonPassNormal (FusedSumsOf, ZY's sum halved: the
  // same sums, lane_rounding.h, "ZY's sum halved"; each operation rounding
  // once), ZX and ZY rounded from the bits of their sums as BothClear
  // rounds them, and what the tests look at noted in `h`. Written out so
  // that the iterates, the extremes and the constants stay in the 16
  // registers (compiled, the iterates were copied to memory in every
  // pass). The four vectors lie at `vectors`, kVectorBytes apart, each
  // with CX at byte 64 (ZX, ZY, CX, CY, least); CY / 2 and the shifts of
  // ZY's sum come from `limits`.
  static constexpr int kVectorBytes = 160;
  static constexpr int kCxAt = 64;
  static constexpr int kCyAt = 96;
  // A 64-bit constant in every lane, for the written-out passes to read
  // from memory.
  struct alignas(32) LaneBits {
    std::int64_t lanes[kAvx2Width];
  };
  static constexpr LaneBits kKeepBits{{kKeep, kKeep, kKeep, kKeep}};
  static void NoteRound(Hazards& h, Real& x0, Real& y0, Real& x1, Real& y1, Real& x2, Real& y2,
                        Real& x3, Real& y3, const void* vectors, const HazardLimits& limits) {
    static_assert(offsetof(HazardLimits, half_cy) == 64 && offsetof(HazardLimits, y_shift) == 192,
                  "the written-out passes find CY / 2 and the shifts where the limits hold them");
    const __m256i shift = _mm256_set1_epi64x(kRoundShift);
    const __m256i dropped = _mm256_set1_epi64x(kDropped);
#define PLAVEN_NOTE_VECTOR(X, Y, CX, HALF_CY, Y_SHIFT)                                  \
  "vmulpd " Y ", " Y ", %%ymm13\n\t"       /* Y2e = ZY ZY */                          \
  "vmovapd %%ymm13, %%ymm15\n\t"                                                     \
  "vfmadd231pd " X ", " X ", %%ymm15\n\t"  /* q = ZX ZX + Y2e */                      \
  "vfmsub231pd " X ", " X ", %%ymm13\n\t"  /* d1 = ZX ZX - Y2e */                     \
  "vfmadd213pd " HALF_CY "(%[l]), " X ", " Y "\n\t" /* ZY's sum / 2: ZX ZY + CY / 2 */ \
  "vpmaxud %%ymm15, %[hq], %[hq]\n\t"                                                \
  "vaddpd " CX "(%[c]), %%ymm13, %%ymm13\n\t" /* ZX's sum d1 + CX */                  \
  "vpaddq %[shift], %%ymm13, %%ymm13\n\t"                                            \
  "vpaddq " Y_SHIFT "(%[l]), " Y ", " Y "\n\t" /* the bits of ZY's sum, shifted */     \
  "vpandn %%ymm13, %[dropped], " X "\n\t"                                            \
  "vpand %[keep], %%ymm13, %%ymm13\n\t"                                              \
  "vpminud %%ymm13, %[hx], %[hx]\n\t"                                                \
  "vpand %[keep], " Y ", %%ymm14\n\t"                                                \
  "vpandn " Y ", %[dropped], " Y "\n\t"                                             \
  "vpminud %%ymm14, %[hx], %[hx]\n\t"
    asm(PLAVEN_NOTE_VECTOR("%[x0]", "%[y0]", "64", "64", "192")
        PLAVEN_NOTE_VECTOR("%[x1]", "%[y1]", "224", "96", "224")
        PLAVEN_NOTE_VECTOR("%[x2]", "%[y2]", "384", "128", "256")
        PLAVEN_NOTE_VECTOR("%[x3]", "%[y3]", "544", "160", "288")
        : [x0] "+x"(x0), [y0] "+x"(y0), [x1] "+x"(x1), [y1] "+x"(y1), [x2] "+x"(x2),
          [y2] "+x"(y2), [x3] "+x"(x3), [y3] "+x"(y3), [hx] "+x"(h.x), [hq] "+x"(h.q)
        : [c] "r"(vectors), "m"(*static_cast<const char(*)[4 * kVectorBytes]>(vectors)),
          [l] "r"(&limits), "m"(limits), [shift] "x"(shift), [dropped] "x"(dropped),
          [keep] "m"(kKeepBits)
        : "xmm13", "xmm14", "xmm15");
#undef PLAVEN_NOTE_VECTOR
  }

  // Per lane H << 32, with H = ceil((bits of `least` + kRoundShift) /
  // 2^32), and 0 where `least` is 0: the cancellation test's limit on the
  // high half of a shifted ZX sum (lane_rounding.h).
  static __m256i CancellationLimitOf(Real least) {
    const __m256i bits = _mm256_castpd_si256(least);
    const __m256i zero = _mm256_cmpeq_epi64(bits, _mm256_setzero_si256());
    const __m256i up = _mm256_add_epi64(bits, _mm256_set1_epi64x(kRoundShift + kLowHalf));
    return _mm256_andnot_si256(zero, _mm256_and_si256(up, _mm256_set1_epi64x(~kLowHalf)));
  }

  // The limits of a block for vectors whose least ZX sums are
  // `least[0..count)`, with the stay limit `stay` (at least 2^-149): per
  // lane, H the greatest over the vectors of ceil((bits of the least ZX
  // sum + kRoundShift) / 2^32), 0 where that is 0; L = floor((bits of stay
  // + 1) / 2^32) - 1. A lane whose least ZX sum is 0 in one vector (z = c =
  // 0 there, or no point) and not in another would fail every block (its
  // sums there are zeros): `usable` is false then. Per vector, CY / 2
  // (exact) and the shift of ZY's halved sum: kRoundShift + kDoubling
  // where CY is not zero, kRoundShift where it is.
  static HazardLimits LimitsOf(const Real* least, const Real* cy, int count, double stay,
                               bool& usable) {
    HazardLimits limits;
    for (int v = 0; v < count; ++v) {
      limits.half_cy[v] = Mul(cy[v], Set(0.5));
      const __m256i nonzero = _mm256_castpd_si256(Gt(Abs(cy[v]), Zero()));
      limits.y_shift[v] = _mm256_add_epi64(_mm256_set1_epi64x(kRoundShift),
                                           _mm256_and_si256(nonzero, _mm256_set1_epi64x(kDoubling)));
    }
    __m256i h = _mm256_setzero_si256();
    __m256i some_zero = _mm256_setzero_si256();
    for (int v = 0; v < count; ++v) {
      const __m256i bits = _mm256_castpd_si256(least[v]);
      some_zero = _mm256_or_si256(some_zero, _mm256_cmpeq_epi64(bits, _mm256_setzero_si256()));
      h = _mm256_max_epu32(h, CancellationLimitOf(least[v]));
    }
    const __m256i mixed =
        _mm256_andnot_si256(_mm256_cmpeq_epi64(h, _mm256_setzero_si256()), some_zero);
    usable = _mm256_testz_si256(mixed, mixed);
    const std::int64_t l = ((std::bit_cast<std::int64_t>(stay) + 1) >> 32) - 1;
    limits.x = _mm256_or_si256(h, _mm256_set1_epi64x(kLeastDropped));
    limits.q = _mm256_set1_epi64x((l << 32) | kLowHalf);
    return limits;
  }

  // Whether the block holds: no pass of it failed a test in any lane.
  static bool HazardFree(const Hazards& h, const HazardLimits& limits) {
    const __m256i x = _mm256_cmpeq_epi32(_mm256_max_epu32(h.x, limits.x), h.x);
    const __m256i q = _mm256_cmpeq_epi32(_mm256_min_epu32(h.q, limits.q), h.q);
    return _mm256_movemask_epi8(_mm256_and_si256(x, q)) == -1;
  }

  // -- The common pass on halves (lane_rounding.h) ----------------------------

  // The single common passes of a normal band test the halves of their
  // sums as a block does, one pass of one vector at a time: the
  // cancellation test folded into the compare of the bits.
  static constexpr bool kPassOnHalves = true;
  using PassLimit = __m256i;

  // The limit of CommonPassOnHalves for a vector whose least ZX sums are
  // `least`: per lane the 32-bit halves of (H << 32) | 2^15, H of this
  // vector's own lanes, each less 1, for a signed compare (lane_rounding.h).
  static PassLimit PassLimitOf(Real least) {
    return _mm256_sub_epi32(
        _mm256_or_si256(CancellationLimitOf(least), _mm256_set1_epi64x(kLeastDropped)),
        _mm256_set1_epi32(1));
  }

  // One common pass of a normal band: when q is at most the stay limit
  // and, in every lane, the least of the low halves of both shifted sums
  // (kKeep) is at least 2^15 and the high half of the shifted ZX sum is at
  // least H (`limit`, compared signed: one compare where an unsigned one
  // takes two), advances the vector (ZX and ZY rounded from the bits
  // of their sums, as BothClear rounds them) and returns true; otherwise
  // leaves it. Written out with c, the limits and the rounding mask read
  // from memory, so that the four vectors' iterates and the two constants
  // it keeps in registers fit the 16 registers (compiled, one iterate went
  // to memory and back in every pass).
  static constexpr LaneBits kRoundBits{{~kDropped, ~kDropped, ~kDropped, ~kDropped}};
  static bool CommonPassOnHalves(Real& zx, Real& zy, const Real& cx, const Real& cy,
                                 const PassLimit& limit, const Real& stay_limit) {
    const __m256i shift = _mm256_set1_epi64x(kRoundShift);
    const __m256i keep = _mm256_set1_epi64x(kKeep);
    Real x_next, y_next;
    unsigned lanes;
    asm("vmulpd %[y], %[y], %%ymm13\n\t"               /* Y2e = ZY ZY */
        "vaddpd %[y], %[y], %%ymm14\n\t"               /* ZY + ZY */
        "vfmadd213pd %[cy], %[x], %%ymm14\n\t"         /* ZY's sum ZX (ZY + ZY) + CY */
        "vmovapd %%ymm13, %%ymm15\n\t"
        "vfmadd231pd %[x], %[x], %%ymm15\n\t"          /* q = ZX ZX + Y2e */
        "vfmsub231pd %[x], %[x], %%ymm13\n\t"          /* d1 = ZX ZX - Y2e */
        "vaddpd %[cx], %%ymm13, %%ymm13\n\t"           /* ZX's sum d1 + CX */
        "vcmppd $0x12, %[stay], %%ymm15, %%ymm15\n\t"  /* q <= stay limit */
        "vpaddq %[shift], %%ymm13, %%ymm13\n\t"        /* x */
        "vpaddq %[shift], %%ymm14, %%ymm14\n\t"        /* y */
        "vpand %[keep], %%ymm13, %%ymm12\n\t"
        "vpand %[keep], %%ymm14, %[y_next]\n\t"
        "vpminud %[y_next], %%ymm12, %[y_next]\n\t"    /* the low halves' least */
        "vpblendd $0xaa, %%ymm12, %[y_next], %%ymm12\n\t"  /* beside x's high half */
        "vpcmpgtd %[limit], %%ymm12, %%ymm12\n\t"      /* each half above its limit less 1 */
        "vandpd %%ymm15, %%ymm12, %%ymm12\n\t"
        "vmovmskps %%ymm12, %[lanes]\n\t"
        "vpand %[round], %%ymm13, %[x_next]\n\t"       /* the bits less the dropped ones */
        "vpand %[round], %%ymm14, %[y_next]"
        : [x_next] "=&x"(x_next), [y_next] "=&x"(y_next), [lanes] "=r"(lanes)
        : [x] "x"(zx), [y] "x"(zy), [cx] "m"(cx), [cy] "m"(cy), [stay] "m"(stay_limit),
          [limit] "m"(limit), [shift] "x"(shift), [keep] "x"(keep), [round] "m"(kRoundBits)
        : "xmm12", "xmm13", "xmm14", "xmm15");
    if (lanes != 0xFF) return false;
    zx = x_next;
    zy = y_next;
    return true;
  }

  // -- Lanes coming and going ------------------------------------------------

  static Real LaneMask(unsigned lanes) {
    return _mm256_load_pd(reinterpret_cast<const double*>(kLaneMasks.bits[lanes]));
  }

  // `b` in `lanes`, `a` in the others.
  static Real Blend(Real a, Real b, unsigned lanes) {
    return _mm256_blendv_pd(a, b, LaneMask(lanes));
  }
  // `a` in `lanes`, zero in the others.
  static Real Keep(Real a, unsigned lanes) { return _mm256_and_pd(a, LaneMask(lanes)); }

  // `a`, with the lanes of `lanes` taking the doubles from `from` on in
  // order; reads kWidth doubles at `from`.
  static Real Expand(Real a, unsigned lanes, const double* from) {
    const __m256i halves = _mm256_load_si256(reinterpret_cast<const __m256i*>(kExpand.halves[lanes]));
    const __m256d taken =
        _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(_mm256_loadu_pd(from)), halves));
    return _mm256_blendv_pd(a, taken, LaneMask(lanes));
  }

  // -- Pass counts -----------------------------------------------------------

  static Counts LoadCounts(const std::int32_t* from) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(from));
  }
  static void StoreCounts(std::int32_t* to, Counts c) {
    _mm_store_si128(reinterpret_cast<__m128i*>(to), c);
  }
  static Counts AllCounts(std::int32_t value) { return _mm_set1_epi32(value); }
  // -1 in the lanes of `lanes`, 0 in the others.
  static Counts CountMask(unsigned lanes) {
    const __m128i lane_bits = _mm_setr_epi32(1, 2, 4, 8);
    return _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(static_cast<int>(lanes)), lane_bits),
                           lane_bits);
  }
  static unsigned CountsEqual(Counts c, std::int32_t value) {
    return static_cast<unsigned>(
        _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(c, _mm_set1_epi32(value)))));
  }
  static Counts AddToCounts(Counts c, std::int32_t value) {
    return _mm_add_epi32(c, _mm_set1_epi32(value));
  }
  // One more in the lanes of `lanes`.
  static Counts StepCounts(Counts c, unsigned lanes) { return _mm_sub_epi32(c, CountMask(lanes)); }
  // `value` in the lanes of `lanes`.
  static Counts SetCounts(Counts c, unsigned lanes, std::int32_t value) {
    return _mm_blendv_epi8(c, _mm_set1_epi32(value), CountMask(lanes));
  }
  // The smallest of `limit` - c over the lanes of `lanes` (not empty).
  static std::int32_t LeastLeft(Counts c, unsigned lanes, std::int32_t limit) {
    __m128i left = _mm_blendv_epi8(_mm_set1_epi32(std::numeric_limits<std::int32_t>::max()),
                                   _mm_sub_epi32(_mm_set1_epi32(limit), c), CountMask(lanes));
    left = _mm_min_epi32(left, _mm_shuffle_epi32(left, 0x4E));
    left = _mm_min_epi32(left, _mm_shuffle_epi32(left, 0xB1));
    return _mm_cvtsi128_si32(left);
  }
};

}  // namespace
}  // namespace job::lanes
