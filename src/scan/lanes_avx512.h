// The 8-lane form of the vector lanes: eight doubles per 512-bit vector,
// lane masks in mask registers (bit k for lane k), so that a compare gives
// its lanes at once and a blend or a load takes them directly. Included
// only by scan_lanes_avx512.cpp, inside its target region, so that every
// function here is compiled for AVX-512 in that file alone.
#pragma once

namespace job::lanes {
namespace {

struct Avx512Form {
  static constexpr const char* kName = "avx512";
  static constexpr int kWidth = 8;                // points per vector
  static constexpr int kVectors = 4;              // vectors iterated side by side
  static constexpr unsigned kAll = (1u << kWidth) - 1;
  // Long runs of common passes of a normal band go in blocks of this many,
  // their tests noted on the way and looked at once at the end (Hazards):
  // a test into a mask register in every pass, and the check of its lanes,
  // cost more than the running extremes of a block, and a mask that the
  // next test narrows waits for the one before.
  static constexpr int kHazardBlock = 8;

  using Real = __m512d;   // one double per lane
  using Narrow = __m256;  // one 32-bit real per lane
  using Counts = __m256i; // one 32-bit pass count per lane
  using Mask = __mmask8;  // bit k for lane k

  static Real Set(double v) { return _mm512_set1_pd(v); }
  static Real Zero() { return _mm512_setzero_pd(); }
  static Real Add(Real a, Real b) { return _mm512_add_pd(a, b); }
  static Real Sub(Real a, Real b) { return _mm512_sub_pd(a, b); }
  static Real Mul(Real a, Real b) { return _mm512_mul_pd(a, b); }
  static Real Max(Real a, Real b) { return _mm512_maskz_max_pd(kAll, a, b); }
  // a*b + c and a*b - c with one rounding: exact where the product is.
  static Real MulAdd(Real a, Real b, Real c) { return _mm512_fmadd_pd(a, b, c); }
  static Real MulSub(Real a, Real b, Real c) { return _mm512_fmsub_pd(a, b, c); }
  static Real Abs(Real v) { return _mm512_abs_pd(v); }
  static Real Negate(Real v) {
    return _mm512_castsi512_pd(
        _mm512_xor_si512(_mm512_set1_epi64(INT64_MIN), _mm512_castpd_si512(v)));
  }
  // (The forms with a mask of every lane: the plain ones start from an
  // undefined vector, which this compiler's checks take for uninitialised.)
  static Narrow ToNarrow(Real v) { return _mm512_maskz_cvtpd_ps(kAll, v); }
  static Real Widen(Narrow v) { return _mm512_maskz_cvtps_pd(kAll, v); }
  static double First(Real v) { return _mm512_cvtsd_f64(v); }
  static Real Load(const double* from) { return _mm512_loadu_pd(from); }
  static void Store(double* to, Real v) { _mm512_store_pd(to, v); }
  static void StoreNarrow(float* to, Narrow v) { _mm256_store_ps(to, v); }

  static Mask Gt(Real a, Real b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
  static Mask NotGt(Real a, Real b) { return _mm512_cmp_pd_mask(a, b, _CMP_NGT_UQ); }
  static Mask Le(Real a, Real b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
  static Mask Eq(Real a, Real b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
  static Mask NotLt(Real a, Real b) { return _mm512_cmp_pd_mask(a, b, _CMP_NLT_UQ); }
  static Mask AllLanes() { return kAll; }
  static Mask And(Mask a, Mask b) { return static_cast<Mask>(a & b); }
  static Mask Or(Mask a, Mask b) { return static_cast<Mask>(a | b); }
  static Real ZeroWhere(Mask m, Real v) { return _mm512_maskz_mov_pd(static_cast<Mask>(~m), v); }
  static unsigned LanesOf(Mask m) { return m; }
  static unsigned LanesOfHalves(Mask m) { return m; }
  static bool All(Mask m) { return m == kAll; }

  static unsigned SameBits(Narrow a, Narrow b) {
    return _mm256_cmpeq_epi32_mask(_mm256_castps_si256(a), _mm256_castps_si256(b));
  }

  static Mask LeWhere(Mask m, Real a, Real b) { return _mm512_mask_cmp_pd_mask(m, a, b, _CMP_LE_OQ); }

  static Mask TestWhere(Mask m, Real sum, std::int64_t shift, std::int64_t test,
                        std::int64_t dropped, Real& rounded) {
    const __m512i shifted = _mm512_add_epi64(_mm512_castpd_si512(sum), _mm512_set1_epi64(shift));
    rounded = _mm512_castsi512_pd(_mm512_and_si512(shifted, _mm512_set1_epi64(~dropped)));
    return _mm512_mask_test_epi64_mask(m, shifted, _mm512_set1_epi64(test));
  }

  static Mask BothClear(Mask m, Real x_sum, Real y_sum, std::int64_t shift, std::int64_t test,
                        std::int64_t dropped, Real& x_next, Real& y_next) {
    return TestWhere(TestWhere(m, x_sum, shift, test, dropped, x_next), y_sum, shift, test,
                     dropped, y_next);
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
    __m512i x, q;
  };
  // What the block holds to: `x` at least (H << 32) | 2^15 in each lane,
  // `q` at most (L << 32) | 0xFFFFFFFF; and, per vector, what its passes
  // take ZY's sum from: CY / 2, and the shift of its bits (lane_rounding.h,
  // "ZY's sum halved").
  struct HazardLimits {
    __m512i x, q;
    Real half_cy[kVectors];
    __m512i y_shift[kVectors];
  };
  static constexpr std::int64_t kLowHalf = 0xFFFFFFFF;
  static constexpr std::int64_t kKeep = (std::int64_t{0x7FFFFFFF} << 32) | kDropped;
  static constexpr std::int64_t kLeastDropped = kClearBits & -kClearBits;  // 2^15
  // Doubling a normal double adds this to its bits (one to its exponent).
  static constexpr std::int64_t kDoubling = std::int64_t{1} << 52;

  static Hazards NoHazards() { return {_mm512_set1_epi64(-1), _mm512_setzero_si512()}; }

  // One common pass of a normal band of four vectors without its tests:
  // the arithmetic of CommonPassNormal (FusedSumsOf, ZY's sum halved: the
  // same sums, lane_rounding.h, "ZY's sum halved"; each operation rounding
  // once), ZX and ZY rounded from the bits of their sums as BothClear
  // rounds them, and what the tests look at noted in `h`. Written out so
  // that the iterates and the extremes stay in registers from pass to
  // pass. The four vectors lie at `vectors`, kVectorBytes apart, each with
  // CX at byte 128 (ZX, ZY, CX, CY, least); CY / 2 and the shifts of ZY's
  // sum come from `limits`.
  static constexpr int kVectorBytes = 320;
  static constexpr int kCxAt = 128;
  static constexpr int kCyAt = 192;
  static void NoteRound(Hazards& h, Real& x0, Real& y0, Real& x1, Real& y1, Real& x2, Real& y2,
                        Real& x3, Real& y3, const void* vectors, const HazardLimits& limits) {
    static_assert(offsetof(HazardLimits, half_cy) == 128 && offsetof(HazardLimits, y_shift) == 384,
                  "the written-out passes find CY / 2 and the shifts where the limits hold them");
    const __m512i shift = _mm512_set1_epi64(kRoundShift);
    const __m512i dropped = _mm512_set1_epi64(kDropped);
    const __m512i keep = _mm512_set1_epi64(kKeep);
#define PLAVEN_NOTE_VECTOR(X, Y, CX, HALF_CY, Y_SHIFT)                                  \
  "vmulpd " Y ", " Y ", %%zmm29\n\t"       /* Y2e = ZY ZY */                          \
  "vmovapd %%zmm29, %%zmm31\n\t"                                                     \
  "vfmadd231pd " X ", " X ", %%zmm31\n\t"  /* q = ZX ZX + Y2e */                      \
  "vfmsub231pd " X ", " X ", %%zmm29\n\t"  /* d1 = ZX ZX - Y2e */                     \
  "vfmadd213pd " HALF_CY "(%[l]), " X ", " Y "\n\t" /* ZY's sum / 2: ZX ZY + CY / 2 */ \
  "vpmaxud %%zmm31, %[hq], %[hq]\n\t"                                                \
  "vaddpd " CX "(%[c]), %%zmm29, %%zmm29\n\t" /* ZX's sum d1 + CX */                  \
  "vpaddq %[shift], %%zmm29, %%zmm29\n\t"                                            \
  "vpaddq " Y_SHIFT "(%[l]), " Y ", " Y "\n\t" /* the bits of ZY's sum, shifted */     \
  "vpandnq %%zmm29, %[dropped], " X "\n\t"                                           \
  "vpandq %[keep], %%zmm29, %%zmm29\n\t"                                             \
  "vpminud %%zmm29, %[hx], %[hx]\n\t"                                                \
  "vpandq %[keep], " Y ", %%zmm30\n\t"                                               \
  "vpandnq " Y ", %[dropped], " Y "\n\t"                                             \
  "vpminud %%zmm30, %[hx], %[hx]\n\t"
    asm(PLAVEN_NOTE_VECTOR("%[x0]", "%[y0]", "128", "128", "384")
        PLAVEN_NOTE_VECTOR("%[x1]", "%[y1]", "448", "192", "448")
        PLAVEN_NOTE_VECTOR("%[x2]", "%[y2]", "768", "256", "512")
        PLAVEN_NOTE_VECTOR("%[x3]", "%[y3]", "1088", "320", "576")
        : [x0] "+v"(x0), [y0] "+v"(y0), [x1] "+v"(x1), [y1] "+v"(y1), [x2] "+v"(x2),
          [y2] "+v"(y2), [x3] "+v"(x3), [y3] "+v"(y3), [hx] "+v"(h.x), [hq] "+v"(h.q)
        : [c] "r"(vectors), "m"(*static_cast<const char(*)[4 * kVectorBytes]>(vectors)),
          [l] "r"(&limits), "m"(limits), [shift] "v"(shift), [dropped] "v"(dropped),
          [keep] "v"(keep)
        : "xmm29", "xmm30", "xmm31");
#undef PLAVEN_NOTE_VECTOR
  }

  // Per lane H << 32, with H = ceil((bits of `least` + kRoundShift) /
  // 2^32), and 0 where `least` is 0: the cancellation test's limit on the
  // high half of a shifted ZX sum (lane_rounding.h).
  static __m512i CancellationLimitOf(Real least) {
    const __m512i bits = _mm512_castpd_si512(least);
    const __m512i up = _mm512_add_epi64(bits, _mm512_set1_epi64(kRoundShift + kLowHalf));
    return _mm512_maskz_and_epi64(_mm512_test_epi64_mask(bits, bits), up,
                                  _mm512_set1_epi64(~kLowHalf));
  }

  // The limits of a block for vectors whose least ZX sums are
  // `least[0..count)` (count at most kVectors), with the stay limit `stay`
  // (at least 2^-149): per lane, H the greatest over the vectors of
  // ceil((bits of the least ZX sum + kRoundShift) / 2^32), 0 where that is
  // 0; L = floor((bits of stay + 1) / 2^32) - 1. A lane whose least ZX sum
  // is 0 in one vector (z = c = 0 there, or no point) and not in another
  // would fail every block (its sums there are zeros): `usable` is false
  // then. Per vector, CY / 2 (exact) and the shift of ZY's halved sum:
  // kRoundShift + kDoubling where CY is not zero, kRoundShift where it is.
  static HazardLimits LimitsOf(const Real* least, const Real* cy, int count, double stay,
                               bool& usable) {
    HazardLimits limits;
    for (int v = 0; v < count; ++v) {
      limits.half_cy[v] = Mul(cy[v], Set(0.5));
      limits.y_shift[v] = _mm512_mask_blend_epi64(Gt(Abs(cy[v]), Zero()),
                                                  _mm512_set1_epi64(kRoundShift),
                                                  _mm512_set1_epi64(kRoundShift + kDoubling));
    }
    __m512i h = _mm512_setzero_si512();
    Mask some_zero = 0;
    for (int v = 0; v < count; ++v) {
      const __m512i bits = _mm512_castpd_si512(least[v]);
      some_zero |= _mm512_testn_epi64_mask(bits, bits);
      h = _mm512_maskz_max_epu32(0xFFFF, h, CancellationLimitOf(least[v]));
    }
    usable = (_mm512_test_epi64_mask(h, h) & some_zero) == 0;
    const std::int64_t l = ((std::bit_cast<std::int64_t>(stay) + 1) >> 32) - 1;
    limits.x = _mm512_or_si512(h, _mm512_set1_epi64(kLeastDropped));
    limits.q = _mm512_set1_epi64((l << 32) | kLowHalf);
    return limits;
  }

  // Whether the block holds: no pass of it failed a test in any lane.
  static bool HazardFree(const Hazards& h, const HazardLimits& limits) {
    const __mmask16 x = _mm512_cmp_epu32_mask(h.x, limits.x, _MM_CMPINT_NLT);
    const __mmask16 q = _mm512_mask_cmp_epu32_mask(x, h.q, limits.q, _MM_CMPINT_LE);
    return q == 0xFFFF;
  }

  // -- The common pass on halves (lane_rounding.h) ----------------------------

  // The single common passes of a normal band test ZX's sum on its halves,
  // its bits and the cancellation test in one unsigned compare, rather
  // than each test narrowing the lanes of the one before.
  static constexpr bool kPassOnHalves = true;
  using PassLimit = __m512i;

  // The limit of CommonPassOnHalves for a vector whose least ZX sums are
  // `least`: per lane (H << 32) | 2^15, H of this vector's own lanes.
  static PassLimit PassLimitOf(Real least) {
    return _mm512_or_si512(CancellationLimitOf(least), _mm512_set1_epi64(kLeastDropped));
  }

  // One common pass of a normal band: when q is at most the stay limit,
  // ZY's shifted sum has a bit of kClearBits set and, in every lane, the
  // halves of ZX's shifted sum with kKeep are at least those of `limit`
  // (unsigned), advances the vector (ZX and ZY rounded from the bits of
  // their sums, as BothClear rounds them) and returns true; otherwise
  // leaves it.
  static bool CommonPassOnHalves(Real& zx, Real& zy, const Real& cx, const Real& cy,
                                 const PassLimit& limit, const Real& stay_limit) {
    const Real y2e = Mul(zy, zy);
    const Real q = MulAdd(zx, zx, y2e);
    const Real zx_sum = Add(MulSub(zx, zx, y2e), cx);
    const Real zy_sum = MulAdd(zx, Add(zy, zy), cy);
    const __m512i shift = _mm512_set1_epi64(kRoundShift);
    const __m512i x = _mm512_add_epi64(_mm512_castpd_si512(zx_sum), shift);
    const __m512i y = _mm512_add_epi64(_mm512_castpd_si512(zy_sum), shift);
    const __mmask16 halves = _mm512_cmp_epu32_mask(
        _mm512_and_si512(x, _mm512_set1_epi64(kKeep)), limit, _MM_CMPINT_NLT);
    const Mask lanes = _mm512_mask_test_epi64_mask(Le(q, stay_limit), y,
                                                   _mm512_set1_epi64(kClearBits));
    if (halves != 0xFFFF || lanes != kAll) return false;
    zx = _mm512_castsi512_pd(_mm512_and_si512(x, _mm512_set1_epi64(~kDropped)));
    zy = _mm512_castsi512_pd(_mm512_and_si512(y, _mm512_set1_epi64(~kDropped)));
    return true;
  }

  // -- Lanes coming and going ------------------------------------------------

  static Real Blend(Real a, Real b, unsigned lanes) {
    return _mm512_mask_blend_pd(static_cast<Mask>(lanes), a, b);
  }
  static Real Keep(Real a, unsigned lanes) {
    return _mm512_maskz_mov_pd(static_cast<Mask>(lanes), a);
  }
  // `a`, with the lanes of `lanes` taking the doubles from `from` on in
  // order; reads only as many doubles as it takes.
  static Real Expand(Real a, unsigned lanes, const double* from) {
    return _mm512_mask_expandloadu_pd(a, static_cast<Mask>(lanes), from);
  }

  // -- Pass counts -----------------------------------------------------------

  static Counts LoadCounts(const std::int32_t* from) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(from));
  }
  static void StoreCounts(std::int32_t* to, Counts c) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(to), c);
  }
  static unsigned CountsEqual(Counts c, std::int32_t value) {
    return _mm256_cmpeq_epi32_mask(c, _mm256_set1_epi32(value));
  }
  static Counts AddToCounts(Counts c, std::int32_t value) {
    return _mm256_add_epi32(c, _mm256_set1_epi32(value));
  }
  static Counts AllCounts(std::int32_t value) { return _mm256_set1_epi32(value); }
  static Counts StepCounts(Counts c, unsigned lanes) {
    return _mm256_mask_add_epi32(c, static_cast<Mask>(lanes), c, _mm256_set1_epi32(1));
  }
  static Counts SetCounts(Counts c, unsigned lanes, std::int32_t value) {
    return _mm256_mask_mov_epi32(c, static_cast<Mask>(lanes), _mm256_set1_epi32(value));
  }
  static std::int32_t LeastLeft(Counts c, unsigned lanes, std::int32_t limit) {
    const __m256i left = _mm256_mask_sub_epi32(_mm256_set1_epi32(std::numeric_limits<std::int32_t>::max()),
                                               static_cast<Mask>(lanes), _mm256_set1_epi32(limit), c);
    __m128i least = _mm_min_epi32(_mm256_castsi256_si128(left), _mm256_extracti128_si256(left, 1));
    least = _mm_min_epi32(least, _mm_shuffle_epi32(least, 0x4E));
    least = _mm_min_epi32(least, _mm_shuffle_epi32(least, 0xB1));
    return _mm_cvtsi128_si32(least);
  }
};

}  // namespace
}  // namespace job::lanes
