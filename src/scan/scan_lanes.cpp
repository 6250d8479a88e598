// A range of grid points in vector lanes: four points per 256-bit vector,
// several vectors side by side, each pass with the arithmetic of
// lane_rounding.h, which gives the exact outcome of the extended sub-steps.
//
// Each lane holds one point from its first pass to its last (its escape,
// or pass P); a finished lane takes the next point of the range at once.
// The vectors make their common passes together while every one of them
// settles its pass; a vector that needs a closer look (a lane that may
// escape, an undecided rounding, a lane at its last pass) gets it, and its
// finished lanes take their next points from a window of the range's c
// values.
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <limits>

#include "scan/lane_rounding.h"
#include "scan/scan.h"
#include "scan/scan_internal.h"

namespace job {

bool LanesAvailable() { return __builtin_cpu_supports("avx2"); }

namespace {

using namespace lanes;

constexpr int kWidth = 4;                 // points per vector
constexpr int kVectors = 4;               // vectors iterated side by side
constexpr int kLanes = kWidth * kVectors;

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

// The range being worked through: the next of its points to go into a
// lane, and the grid position of the next one to go into the window.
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

// The same for a vector's four 32-bit pass counts: -1 in lane k where bit k
// of `mask` is set, else 0.
PLAVEN_LANES inline __m128i PassMask(int mask) {
  const __m128i lane_bits = _mm_setr_epi32(1, 2, 4, 8);
  return _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(mask), lane_bits), lane_bits);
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
  _mm_store_si128(pass, _mm_blendv_epi8(_mm_load_si128(pass), _mm_set1_epi32(1), PassMask(finish)));
  work.next += taken;
}

PLAVEN_LANES inline void FinishPoint(RangeWork& work, Book& book, Vector& vec, int v, int k,
                                     std::int16_t pass, float r) {
  work.outcomes[book.point[v * kWidth + k]] = {pass, r};
  work.stats.passes += static_cast<std::uint64_t>(pass != 0 ? pass : work.request.passes);
  --work.active;
  LoadNextPoint(work, book, vec, v, k);
}

// The closer look at the current pass of vector `v`, lane by lane: what the
// intervals and the exact sums decide stands, and a point whose last pass
// this is finishes with its R; an undecided pass, and a last pass whose R is
// not settled, is made with the literal sub-steps.
__attribute__((noinline)) PLAVEN_LANES void ResolvePass(RangeWork& work, Book& book, Vector& vec,
                                                       int v) {
  const int first = v * kWidth;
  const __m256d rmax = _mm256_set1_pd(work.request.rmax);
  const PassSums sums = SumsOf(vec.zx, vec.zy, vec.cx, vec.cy);
  const auto [x2e, y2e, p, d1, zx_sum, zy_sum] = sums;
  const __m256d x2 = _mm256_cvtps_pd(_mm256_cvtpd_ps(x2e));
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
  // One more pass where advancing (PassMask is -1 there).
  _mm_store_si128(reinterpret_cast<__m128i*>(book.pass + first),
                  _mm_sub_epi32(pass, PassMask(advance)));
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
  const PassSums sums = SumsOf(vec.zx, vec.zy, vec.cx, vec.cy);
  const __m256d rt = EscapeSum(sums);
  const __m256d no_cancel = NoCancellation(sums.d1, sums.zx_sum);
  __m256d zx_next, zy_next;
  const __m256i clear = _mm256_and_si256(ClearOfBoundary(sums.zx_sum, zx_next),
                                         ClearOfBoundary(sums.zy_sum, zy_next));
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
  // One more pass where advancing (PassMask is -1 there).
  _mm_store_si128(reinterpret_cast<__m128i*>(book.pass + first),
                  _mm_sub_epi32(pass, PassMask(advance)));
  const __m256d go_on = LaneMask(advance);
  vec.zx = _mm256_blendv_pd(vec.zx, zx_next, go_on);
  vec.zy = _mm256_blendv_pd(vec.zy, zy_next, go_on);
  if (finish) {
    alignas(16) float r_value[kWidth];
    _mm_store_ps(r_value, rt_round.value);
    FinishLanes(work, book, vec, v, finish, escapes, r_value);
  }
}

// The common passes vector `v` can make before one of its lanes reaches
// its last pass; -1 when it holds no point.
PLAVEN_LANES inline std::int64_t PassesBeforeLast(const Book& book, int v, std::int32_t passes) {
  if (book.live[v] == 0) return -1;
  const __m128i live = PassMask(book.live[v]);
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
