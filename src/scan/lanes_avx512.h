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
  // Common passes one at a time (no blocks, lane_rounding.h): the mask
  // registers chain their tests cheaply.
  static constexpr int kHazardBlock = 0;
  // The single common passes test each sum on its own (CommonPassNormal):
  // with mask registers each test narrows the lanes of the one before.
  static constexpr bool kPassOnHalves = false;
  struct HazardLimits {};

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
