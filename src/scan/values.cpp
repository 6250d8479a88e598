// From a point's outcome to the job's value: the pass of its escape, or
// for a bounded point minus its step class, with the stretch's MINR and
// MAXR candidates.
#include <algorithm>
#include <cstddef>
#include <emmintrin.h>
#include <limits>

#include "scan/scan.h"
#include "scan/scan_internal.h"

namespace job {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// -K in 16 bits, as the job stores it.
std::int16_t Minus(std::int32_t k) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(0u - static_cast<std::uint32_t>(k)));
}

// Minus the step class of a bounded point's R, in 16 bits: K is the first
// threshold from 1 to NST - 1 that R exceeds, else NST.
std::int16_t MinusStepClass(float r, const StepTable& steps) {
  std::int32_t k = steps.NST;
  for (std::int32_t i = 1; i < steps.NST; ++i) {
    if (r > steps.Threshold(i)) {
      k = i;
      break;
    }
  }
  return Minus(k);
}

// A bounded point's R into the stretch's MINR and MAXR candidates: taken
// only where strictly beyond them, so a NaN never is, and of equal zeros
// the first stays.
void TakeBounds(float r, float& low, float& high) {
  if (r > high) high = r;
  if (r < low) low = r;
}

}  // namespace

void FinishValues(const PointOutcome* outcomes, std::size_t count, const StepTable& steps,
                  std::int16_t* values, float& minr, float& maxr) {
  float low = kInfinity;
  float high = -kInfinity;
  for (std::size_t k = 0; k < count; ++k) {
    const PointOutcome& o = outcomes[k];
    if (o.pass != 0) {
      values[k] = o.pass;
      continue;
    }
    TakeBounds(o.r, low, high);
    values[k] = MinusStepClass(o.r, steps);
  }
  minr = low;
  maxr = high;
}

StepClasses::StepClasses(const StepTable& steps) : steps_(steps) {
  // Thresholds 1 to NST - 1 with their numbers; a NaN one is never
  // exceeded, and -0 and +0 are exceeded alike, so they count as one.
  struct Numbered {
    float value;
    std::int32_t k;
  };
  Numbered numbered[kMostThresholds];
  for (std::int32_t k = 1; k < steps.NST; ++k) {
    const float t = steps.Threshold(k);
    if (t != t) continue;
    bool seen = false;
    for (std::size_t n = 0; n < count_ && !seen; ++n) {
      seen = numbered[n].value == t;  // the first number of a value is kept
    }
    if (seen) continue;
    if (count_ == kMostThresholds) return;  // too many: the walk over them
    numbered[count_++] = {t, k};
  }
  std::sort(numbered, numbered + count_,
            [](const Numbered& a, const Numbered& b) { return a.value < b.value; });
  // An R above exactly n of them exceeds the n smallest: its class is the
  // least number among those, or NST above none.
  std::int32_t least = steps.NST;
  minus_class_[0] = Minus(least);
  for (std::size_t n = 0; n < count_; ++n) {
    thresholds_[n] = numbered[n].value;
    least = std::min(least, numbered[n].k);
    minus_class_[n + 1] = Minus(least);
  }
  looked_up_ = true;
}

namespace {

// One point's value and bounds, as FinishValues of the step table makes
// them, from the classes.
void FinishOne(const PointOutcome& o, const StepClasses& classes, std::int16_t& value,
               float& low, float& high) {
  if (o.pass != 0) {
    value = o.pass;
    return;
  }
  TakeBounds(o.r, low, high);
  std::size_t above = 0;
  for (std::size_t t = 0; t < classes.count(); ++t) above += o.r > classes.thresholds()[t];
  value = classes.MinusClassAbove(above);
}

// The 16-bit values of four 32-bit lanes, sign-extended from their low
// halves, stored one after the other.
void StoreValues(__m128i lanes, std::int16_t* values) {
  const __m128i extended = _mm_srai_epi32(_mm_slli_epi32(lanes, 16), 16);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(values), _mm_packs_epi32(extended, extended));
}

}  // namespace

// Four points at a time in the processor's baseline vectors (every x86-64
// has them): the passes and R of four outcomes gathered into lanes, the
// bounds kept per lane under the same strict comparisons (max and min
// take the first operand only where it is greater, resp. smaller, and never
// a NaN), and the thresholds an R exceeds counted lane by lane. Folded in
// order, the lanes' bounds are those of one point after another, except
// where the result is a zero, whose sign depends on which zero came first:
// then they are taken again point by point.
void FinishValues(const PointOutcome* outcomes, std::size_t count, const StepClasses& classes,
                  std::int16_t* values, float& minr, float& maxr) {
  if (!classes.looked_up()) {
    FinishValues(outcomes, count, classes.steps(), values, minr, maxr);
    return;
  }
  static_assert(sizeof(PointOutcome) == 8 && offsetof(PointOutcome, r) == 4);
  const __m128 minus_infinity = _mm_set1_ps(-kInfinity);
  const __m128 plus_infinity = _mm_set1_ps(kInfinity);
  __m128 high = minus_infinity;
  __m128 low = plus_infinity;
  std::size_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const __m128 first = _mm_loadu_ps(reinterpret_cast<const float*>(outcomes + k));
    const __m128 second = _mm_loadu_ps(reinterpret_cast<const float*>(outcomes + k + 2));
    const __m128 r = _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
    // The passes in the low halves; the high halves are padding.
    const __m128i passes = _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i bounded =
        _mm_cmpeq_epi32(_mm_slli_epi32(passes, 16), _mm_setzero_si128());
    const __m128 in = _mm_castsi128_ps(bounded);
    const __m128 up = _mm_or_ps(_mm_and_ps(in, r), _mm_andnot_ps(in, minus_infinity));
    const __m128 down = _mm_or_ps(_mm_and_ps(in, r), _mm_andnot_ps(in, plus_infinity));
    high = _mm_max_ps(up, high);
    low = _mm_min_ps(down, low);
    if (_mm_movemask_ps(in) == 0) {
      StoreValues(passes, values + k);
      continue;
    }
    __m128i above = _mm_setzero_si128();
    for (std::size_t t = 0; t < classes.count(); ++t) {
      const __m128 exceeds = _mm_cmpgt_ps(r, _mm_set1_ps(classes.thresholds()[t]));
      above = _mm_sub_epi32(above, _mm_castps_si128(exceeds));
    }
    alignas(16) std::int32_t counts[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(counts), above);
    const __m128i minus_classes = _mm_setr_epi32(
        classes.MinusClassAbove(static_cast<std::size_t>(counts[0])),
        classes.MinusClassAbove(static_cast<std::size_t>(counts[1])),
        classes.MinusClassAbove(static_cast<std::size_t>(counts[2])),
        classes.MinusClassAbove(static_cast<std::size_t>(counts[3])));
    StoreValues(_mm_or_si128(_mm_and_si128(bounded, minus_classes),
                             _mm_andnot_si128(bounded, passes)),
                values + k);
  }
  alignas(16) float highs[4], lows[4];
  _mm_store_ps(highs, high);
  _mm_store_ps(lows, low);
  float highest = -kInfinity, lowest = kInfinity;
  for (int lane = 0; lane < 4; ++lane) {
    highest = highs[lane] > highest ? highs[lane] : highest;
    lowest = lows[lane] < lowest ? lows[lane] : lowest;
  }
  if (highest == 0.0f || lowest == 0.0f) {
    highest = -kInfinity;
    lowest = kInfinity;
    for (std::size_t j = 0; j < k; ++j) {
      if (outcomes[j].pass == 0) TakeBounds(outcomes[j].r, lowest, highest);
    }
  }
  for (; k < count; ++k) FinishOne(outcomes[k], classes, values[k], lowest, highest);
  minr = lowest;
  maxr = highest;
}

}  // namespace job
