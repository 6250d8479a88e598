// A range of grid points in the vector lanes of a form F: F::kWidth points
// per vector, F::kVectors vectors side by side, each pass with the
// arithmetic of lane_passes.h, which gives the exact outcome of the
// extended sub-steps. Included by each form's file inside its target region,
// after the form and lane_passes.h, so each form has its own copy.
//
// Each lane holds one point from its first pass to its last (its escape,
// or pass P); a finished lane takes the next point of the range at once.
// The vectors make their common passes together while every one of them
// settles its pass; a vector that needs a closer look (a lane that may
// escape, an undecided rounding, a lane at its last pass) gets it, and its
// finished lanes take their next points from a window of the range's c
// values.
#pragma once

namespace job::lanes {
namespace {

// The c values made at a time for the lanes to take: enough that making
// them is one tight loop per few hundred points, few enough that the
// window (two arrays of doubles, 8 KiB) stays in the first-level cache
// beside the lanes.
constexpr std::int64_t kWindow = 512;

// The passes per point up to which a vector's lanes take their next points
// together, once all of them are finished: a finished lane then idles for
// at most that many passes, which costs less than a closer look and a load
// for each lane on its own (on the whole set, blocks of points are faster
// up to P of about 1000 and even at 2000; 512 keeps clear of the mixed
// depths of the boundary, where idling lanes would weigh more).
constexpr std::int32_t kBlockPasses = 512;

template <class F>
struct Lanes {
  static constexpr int kWidth = F::kWidth;
  static constexpr int kVectors = F::kVectors;
  static constexpr int kCount = kWidth * kVectors;
  using Real = typename F::Real;

  // One vector of lanes, in registers while it runs: its iterates and
  // their points c.
  struct Vector {
    Real zx, zy, cx, cy;
    Real least;  // LeastZxSum of c
  };

  // What the lanes hold besides their vectors: the point of the range in
  // each lane (-1: none), the pass it makes next (1 to P), and per vector
  // the lanes that hold a point (bit k for lane k).
  struct Book {
    std::int64_t point[kCount];
    alignas(64) std::int32_t pass[kCount];
    unsigned live[kVectors];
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
    // Whether a vector takes its next points all at once when its last
    // lane is finished (kBlockPasses), rather than each lane its next one.
    bool blocks = false;
    // The points [window_begin, window_end) of the range: c of each, as the
    // lanes take it, made a window at a time from the grid position `row`,
    // `column` on; a vector's worth of room beyond it may be read.
    std::int64_t window_begin = 0;
    std::int64_t window_end = 0;
    alignas(64) double window_x[kWindow + kWidth] = {};
    alignas(64) double window_y[kWindow + kWidth] = {};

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

  // What the closer look at a vector's pass decided, lane by lane: the
  // lanes that finish (escaping in `escapes`, else at their last pass
  // `last`) with R in `r`, and those that go on with ZX, ZY in `zx`, `zy`;
  // every other live lane makes the pass with the literal sub-steps.
  struct Decision {
    unsigned finish, advance, escapes, stays, last, known;
    Real zx, zy;  // rounded to 32 bits
    typename F::Narrow r;
  };

  // Makes the window of the points from work.next on.
  static void FillWindow(RangeWork& work) {
    const ScanRequest& r = work.request;
    work.window_begin = work.next;
    work.window_end = std::min(work.count, work.next + kWindow);
    const std::int64_t size = work.window_end - work.window_begin;
    // A stretch of one row at a time: the same CY, the columns in order.
    for (std::int64_t k = 0; k < size;) {
      const std::int32_t span =
          static_cast<std::int32_t>(std::min<std::int64_t>(size - k, r.nx - work.column));
      double* x = work.window_x + k;
      double* y = work.window_y + k;
      if (work.columns) {
        const float* from = work.columns + work.column;
        for (std::int32_t j = 0; j < span; ++j) x[j] = from[j];
      } else {
        for (std::int32_t j = 0; j < span; ++j) x[j] = GridPosition(work.column + j, r.dx, r.xmin);
      }
      for (std::int32_t j = 0; j < span; ++j) y[j] = work.cy;
      k += span;
      work.column += span;
      if (work.column == r.nx) {
        work.column = 0;
        work.cy = GridPosition(++work.row, r.dy, r.ymin);
      }
    }
  }

  // Empties the lanes `lanes` of vector v: no point, z = c = 0, which
  // every pass leaves as it is.
  static void EmptyLanes(Book& book, Vector& vec, int v, unsigned lanes) {
    for (unsigned bits = lanes; bits; bits &= bits - 1) {
      book.point[v * kWidth + std::countr_zero(bits)] = -1;
    }
    book.live[v] &= ~lanes;
    const unsigned keep = F::kAll & ~lanes;
    vec.zx = F::Keep(vec.zx, keep);
    vec.zy = F::Keep(vec.zy, keep);
    vec.cx = F::Keep(vec.cx, keep);
    vec.cy = F::Keep(vec.cy, keep);
    vec.least = F::Keep(vec.least, keep);  // c = 0 there
  }

  // Puts the next points of the range into every lane of vector v, which
  // holds no point (whatever its lanes hold is replaced): in one load where
  // the window holds them, lane by lane otherwise.
  static void FillVector(RangeWork& work, Book& book, Vector& vec, int v) {
    const int first = v * kWidth;
    if (work.next + kWidth > work.window_end) {
      for (int k = 0; k < kWidth; ++k) LoadNextPoint(work, book, vec, v, k);
      return;
    }
    const std::int64_t at = work.next - work.window_begin;
    vec.cx = F::Load(work.window_x + at);
    vec.cy = F::Load(work.window_y + at);
    vec.zx = vec.cx;
    vec.zy = vec.cy;
    vec.least = LeastZxSum<F>(vec.cx, vec.cy);
    for (int k = 0; k < kWidth; ++k) book.point[first + k] = work.next + k;
    F::StoreCounts(book.pass + first, F::AllCounts(1));
    book.live[v] = F::kAll;
    work.next += kWidth;
    work.active += kWidth;
  }

  // Puts the next point of the range into lane k of vector v, or empties
  // the lane (z = c = 0, which every pass leaves as it is) when none is
  // left.
  static void LoadNextPoint(RangeWork& work, Book& book, Vector& vec, int v, int k) {
    const int lane = v * kWidth + k;
    const unsigned bit = 1u << k;
    if (work.next >= work.count) {
      EmptyLanes(book, vec, v, bit);
      return;
    }
    if (work.next >= work.window_end) FillWindow(work);
    const std::int64_t at = work.next - work.window_begin;
    const Real x = F::Set(work.window_x[at]);
    const Real y = F::Set(work.window_y[at]);
    vec.zx = F::Blend(vec.zx, x, bit);
    vec.cx = F::Blend(vec.cx, x, bit);
    vec.zy = F::Blend(vec.zy, y, bit);
    vec.cy = F::Blend(vec.cy, y, bit);
    vec.least = LeastZxSum<F>(vec.cx, vec.cy);
    book.point[lane] = work.next++;
    book.pass[lane] = 1;
    book.live[v] |= bit;
    ++work.active;
  }

  // Hands on the outcomes of the lanes `finish` of the vector whose first
  // lane is `first`: the pass of its escape where bit k of `escaped` is set
  // (else 0) and R = r_value[k].
  static void HandOn(RangeWork& work, const Book& book, int first, unsigned finish,
                     unsigned escaped, const float* r_value) {
    std::uint64_t passes = 0;
    for (unsigned bits = finish; bits; bits &= bits - 1) {
      const int k = std::countr_zero(bits);
      const bool escape = (escaped >> k) & 1;
      const std::int32_t pass = book.pass[first + k];
      work.outcomes[book.point[first + k]] = {static_cast<std::int16_t>(escape ? pass : 0),
                                              r_value[k]};
      passes += static_cast<std::uint64_t>(escape ? pass : work.request.passes);
    }
    work.stats.passes += passes;
  }

  // The same, every lane in turn with no branch on which lanes finish or
  // escape, a lane that goes on writing its outcome to a slot of its own
  // that nothing reads: where a vector's lanes take their points together
  // (a shallow grid), the lanes that finish change from one closer look to
  // the next, and a mispredicted branch costs more than a few stores.
  // Up to 4 lanes a vector: over 8, the stores of the lanes that go on
  // cost as much as the branches they save (paired on the whole set).
  static constexpr int kHandOnAllWidth = 4;
  static void HandOnAll(RangeWork& work, const Book& book, int first, unsigned finish,
                        unsigned escaped, const float* r_value) {
    std::uint64_t passes = 0;
    PointOutcome unread;
    for (int k = 0; k < kWidth; ++k) {
      const bool finishes = (finish >> k) & 1;
      const bool escape = (escaped >> k) & 1;
      const std::int32_t pass = book.pass[first + k];
      PointOutcome* to = finishes ? work.outcomes + book.point[first + k] : &unread;
      *to = {static_cast<std::int16_t>(escape ? pass : 0), r_value[k]};
      const std::int32_t made = escape ? pass : work.request.passes;
      passes += finishes ? static_cast<std::uint64_t>(made) : 0;
    }
    work.stats.passes += passes;
  }

  // Finishes the lanes `finish` of vector v, the point in lane k with the
  // pass of its escape if bit k of `escaped` is set (else 0) and R =
  // r_value[k], and puts the next points into them: from the window in
  // one expanding load where it holds enough, lane by lane otherwise.
  static void FinishLanes(RangeWork& work, Book& book, Vector& vec, int v, unsigned finish,
                          unsigned escaped, const float* r_value) {
    const int first = v * kWidth;
    const int taken = std::popcount(finish);
    if (work.blocks) {
      if constexpr (kWidth <= kHandOnAllWidth) {
        HandOnAll(work, book, first, finish, escaped, r_value);
      } else {
        HandOn(work, book, first, finish, escaped, r_value);
      }
      work.active -= taken;
      if ((book.live[v] & ~finish) != 0) {
        EmptyLanes(book, vec, v, finish);
        return;
      }
      // The last lanes: every lane takes a point (or is emptied) anew.
      book.live[v] = 0;
      FillVector(work, book, vec, v);
      return;
    }
    HandOn(work, book, first, finish, escaped, r_value);
    if (work.next + taken > work.window_end) {
      work.active -= taken;
      for (unsigned bits = finish; bits; bits &= bits - 1) {
        LoadNextPoint(work, book, vec, v, std::countr_zero(bits));
      }
      return;
    }
    const std::int64_t at = work.next - work.window_begin;
    const Real x = F::Expand(vec.cx, finish, work.window_x + at);
    const Real y = F::Expand(vec.cy, finish, work.window_y + at);
    vec.zx = F::Blend(vec.zx, x, finish);
    vec.cx = x;
    vec.zy = F::Blend(vec.zy, y, finish);
    vec.cy = y;
    vec.least = LeastZxSum<F>(vec.cx, vec.cy);
    std::int64_t point = work.next;
    for (unsigned bits = finish; bits; bits &= bits - 1) {
      book.point[first + std::countr_zero(bits)] = point++;
    }
    // The new points start at pass 1.
    F::StoreCounts(book.pass + first, F::SetCounts(F::LoadCounts(book.pass + first), finish, 1));
    work.next += taken;
  }

  static void FinishPoint(RangeWork& work, Book& book, Vector& vec, int v, int k,
                          std::int16_t pass, float r) {
    work.outcomes[book.point[v * kWidth + k]] = {pass, r};
    work.stats.passes += static_cast<std::uint64_t>(pass != 0 ? pass : work.request.passes);
    --work.active;
    if (!work.blocks) {
      LoadNextPoint(work, book, vec, v, k);
      return;
    }
    EmptyLanes(book, vec, v, 1u << k);
    if (book.live[v] == 0) FillVector(work, book, vec, v);
  }

  // The closer look at the current pass of a vector with the intervals,
  // and, where they leave a live lane undecided, with the exact sums and
  // the values that are not finite. Where the intervals settle a lane, the
  // rounding of their low end is the lane's 32-bit result; after the
  // closer look it is that of the double sum.
  static Decision Decide(const RangeWork& work, const Book& book, const Vector& vec, int v) {
    const Real rmax = F::Set(work.request.rmax);
    const PassSums<F> sums = SumsOf<F>(vec.zx, vec.zy, vec.cx, vec.cy);
    const Real x2 = F::Widen(F::ToNarrow(sums.x2e));
    const Real rt = F::Add(sums.y2e, x2);
    const Rounded<F> zy_round = RoundSingle<F>(sums.zy_sum);
    const Rounded<F> zx_round = RoundZx<F>(sums.d1, sums.zx_sum);
    const Rounded<F> rt_round = RoundSingle<F>(rt);
    Decision d;
    typename F::Narrow zx_next = zx_round.value, zy_next = zy_round.value;
    d.r = rt_round.value;
    unsigned zy_known = zy_round.same;
    unsigned zx_known = zx_round.same;
    unsigned r_known = rt_round.same;
    d.escapes = F::LanesOf(F::Gt(Scaled<F>(rt, kBelow), rmax));
    d.stays = F::LanesOf(F::NotGt(Scaled<F>(rt, kAbove), rmax)) & ~d.escapes;
    d.last = F::CountsEqual(F::LoadCounts(book.pass + v * kWidth), work.request.passes);
    const unsigned live = book.live[v];
    d.finish = (d.escapes | (d.stays & d.last)) & r_known & live;
    d.advance = d.stays & ~d.last & zx_known & zy_known & live;
    if ((d.finish | d.advance) != live) {
      zy_known |= NotFinite<F>(sums.zy_sum) | ExactSum<F>(sums.p, vec.cy, sums.zy_sum);
      zx_known |= NotFinite<F>(sums.zx_sum) |
                  (ExactSum<F>(sums.x2e, F::Negate(sums.y2e), sums.d1) &
                   ExactSum<F>(sums.d1, vec.cx, sums.zx_sum));
      const unsigned rt_exact = ExactSum<F>(sums.y2e, x2, rt);
      const unsigned rt_over = F::LanesOf(F::Gt(rt, rmax));
      d.escapes |= rt_exact & rt_over;
      d.stays = (d.stays | (rt_exact & ~rt_over)) & ~d.escapes;
      r_known |= NotFinite<F>(rt) | rt_exact;
      d.finish = (d.escapes | (d.stays & d.last)) & r_known & live;
      d.advance = d.stays & ~d.last & zx_known & zy_known & live;
      zx_next = F::ToNarrow(sums.zx_sum);
      zy_next = F::ToNarrow(sums.zy_sum);
      d.r = F::ToNarrow(rt);
    }
    d.known = zx_known & zy_known;
    d.zx = F::Widen(zx_next);
    d.zy = F::Widen(zy_next);
    return d;
  }

  // The closer look of a normal band: where the bits of the sums settle ZX
  // and ZY (as in CommonPassNormal), the intervals settle the escape test
  // and R, and so every live lane either finishes or goes on, the decision;
  // false where the general closer look must decide. `rmax` is RMAX, at
  // most 2^100, so a lane that stays has its sums in the range of a normal
  // band, as the common pass's q proves it there.
  static bool DecideNormal(const RangeWork& work, const Book& book, const Vector& vec, int v,
                           Real rmax, Decision& d) {
    const FusedSums<F> sums = FusedSumsOf<F>(vec.zx, vec.zy, vec.cx, vec.cy);
    const Real rt = F::Add(sums.y2e, F::Widen(F::ToNarrow(F::Mul(vec.zx, vec.zx))));
    const unsigned live = book.live[v];
    const unsigned settled =
        F::LanesOfHalves(SettledByBits<F>(F::AllLanes(), sums, vec.least, d.zx, d.zy));
    const Rounded<F> rt_round = RoundSingle<F>(rt);
    d.escapes = F::LanesOf(F::Gt(Scaled<F>(rt, kBelow), rmax));
    d.stays = F::LanesOf(F::Le(Scaled<F>(rt, kAbove), rmax));
    d.last = F::CountsEqual(F::LoadCounts(book.pass + v * kWidth), work.request.passes);
    d.finish = (d.escapes | (d.stays & d.last)) & rt_round.same & live;
    d.advance = d.stays & ~d.last & settled & live;
    d.r = rt_round.value;
    return (d.finish | d.advance) == live;
  }

  // Carries out a decision: the lanes that go on take their new iterate
  // and one more pass, the lanes that finish hand on their outcomes and
  // take the next points.
  static void Commit(RangeWork& work, Book& book, Vector& vec, int v, const Decision& d) {
    std::int32_t* pass = book.pass + v * kWidth;
    F::StoreCounts(pass, F::StepCounts(F::LoadCounts(pass), d.advance));
    vec.zx = F::Blend(vec.zx, d.zx, d.advance);
    vec.zy = F::Blend(vec.zy, d.zy, d.advance);
    if (d.finish) {
      alignas(64) float r_value[kWidth];
      F::StoreNarrow(r_value, d.r);
      FinishLanes(work, book, vec, v, d.finish, d.escapes, r_value);
    }
  }

  // The pass of the lanes `literal` of vector v with the literal sub-steps:
  // a fallback pass where the closer look left it undecided, else the last
  // pass of a point whose R it did not settle.
  static void LiteralPasses(RangeWork& work, Book& book, Vector& vec, int v, unsigned literal,
                            const Decision& d) {
    alignas(64) double zx[kWidth], zy[kWidth], cx[kWidth], cy[kWidth];
    F::Store(zx, vec.zx);
    F::Store(zy, vec.zy);
    F::Store(cx, vec.cx);
    F::Store(cy, vec.cy);
    for (unsigned bits = literal; bits; bits &= bits - 1) {
      const int k = std::countr_zero(bits);
      const int lane = v * kWidth + k;
      const bool at_end = (d.last >> k) & 1;
      const bool decided = ((d.escapes | d.stays) >> k) & 1 && (at_end || (d.known >> k) & 1);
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
        // A pass that leaves z as it was is repeated unchanged by every
        // pass after it: straight on to the last one (which gives R).
        const bool fixed = std::bit_cast<std::uint32_t>(fzx) ==
                               std::bit_cast<std::uint32_t>(static_cast<float>(zx[k])) &&
                           std::bit_cast<std::uint32_t>(fzy) ==
                               std::bit_cast<std::uint32_t>(static_cast<float>(zy[k]));
        vec.zx = F::Blend(vec.zx, F::Set(fzx), 1u << k);
        vec.zy = F::Blend(vec.zy, F::Set(fzy), 1u << k);
        book.pass[lane] = fixed ? work.request.passes : book.pass[lane] + 1;
      }
    }
  }

  // The closer look at the current pass of vector v: what the intervals and
  // the exact sums decide stands, and a point whose last pass this is
  // finishes with its R; the rest is made with the literal sub-steps.
  __attribute__((noinline)) static void ResolvePass(RangeWork& work, Book& book, Vector& vec,
                                                    int v) {
    const Decision d = Decide(work, book, vec, v);
    const unsigned literal = book.live[v] & ~d.finish & ~d.advance;
    Commit(work, book, vec, v, d);
    if (literal) LiteralPasses(work, book, vec, v, literal, d);
  }

  // The closer look of a normal band, with the general one where it does
  // not decide.
  static void ResolvePassNormal(RangeWork& work, Book& book, Vector& vec, int v, Real rmax) {
    Decision d;
    if (DecideNormal(work, book, vec, v, rmax, d)) {
      Commit(work, book, vec, v, d);
    } else {
      ResolvePass(work, book, vec, v);
    }
  }

  // The common passes vector v can make before one of its lanes reaches
  // its last pass; -1 when it holds no point.
  static std::int64_t PassesBeforeLast(const Book& book, int v, std::int32_t passes) {
    if (book.live[v] == 0) return -1;
    return F::LeastLeft(F::LoadCounts(book.pass + v * kWidth), book.live[v], passes);
  }

  static void AddPasses(Book& book, int v, std::int32_t made) {
    std::int32_t* pass = book.pass + v * kWidth;
    F::StoreCounts(pass, F::AddToCounts(F::LoadCounts(pass), made));
  }

  // The state of the vectors between their common runs: per vector the
  // common passes left before a closer look (-1: no point) and those made
  // since the last one.
  struct Runs {
    std::int64_t budget[kVectors];
    std::int32_t made[kVectors];
  };

  // Fills every lane with the first points of the range.
  static void StartLanes(RangeWork& work, Book& book, Vector* vec, Runs& runs) {
    for (int v = 0; v < kVectors; ++v) {
      vec[v] = {F::Zero(), F::Zero(), F::Zero(), F::Zero(), F::Zero()};
      for (int k = 0; k < kWidth; ++k) LoadNextPoint(work, book, vec[v], v, k);
      runs.budget[v] = PassesBeforeLast(book, v, work.request.passes);
      runs.made[v] = 0;
    }
  }

  // The passes of a run of a normal band made one at a time before its
  // blocks (BlockedPasses). A block that fails is made again one pass at a
  // time, and on the boundary most runs end within a few dozen passes (an
  // escape): blocks pay only in the long runs of deep points.
  static constexpr std::int64_t kSinglePasses = 64;

  // Common passes of all vectors at once, as many as every vector with a
  // point can make before one of its lanes reaches its last pass, until one
  // of them cannot settle its pass. Returns the passes every vector made,
  // and in `settled` the vectors that settled the pass that stopped the
  // run (all of them when the run was made in full); a vector without a
  // point idles along (z = c = 0). `blocks`: a run of a normal band may go
  // in blocks (F::kHazardBlock) after its first kSinglePasses passes.
  template <bool kNormal>
  static std::int64_t CommonRun(Vector* vec, const Runs& runs, Real stay_limit,
                                bool blocks, unsigned& settled) {
    std::int64_t run = std::numeric_limits<std::int64_t>::max();
    unsigned idle = 0;  // the vectors without a point
    for (int v = 0; v < kVectors; ++v) {
      if (runs.budget[v] >= 0) run = std::min(run, runs.budget[v]);
      idle |= static_cast<unsigned>(runs.budget[v] < 0) << v;
    }
    settled = kEveryVector;
    if constexpr (kNormal && F::kHazardBlock > 0) {
      if (blocks) {
        const std::int64_t together = SinglePasses<kNormal>(
            vec, 0, std::min(run, kSinglePasses), idle, stay_limit, settled);
        if (together == run || settled != kEveryVector) return together;
        return BlockedPasses(vec, together, run, idle, stay_limit, settled);
      }
    }
    return SinglePasses<kNormal>(vec, 0, run, idle, stay_limit, settled);
  }

  static constexpr unsigned kEveryVector = (1u << kVectors) - 1;

  // Common passes of all vectors from pass `together` of the run to pass
  // `until`, one at a time, until a vector cannot settle one: as
  // CommonRun.
  template <bool kNormal>
  __attribute__((always_inline)) static std::int64_t SinglePasses(
      Vector* vec, std::int64_t together, std::int64_t until, unsigned idle, Real stay_limit,
      unsigned& settled) {
    Real zx[kVectors], zy[kVectors];
    for (int v = 0; v < kVectors; ++v) {
      zx[v] = vec[v].zx;
      zy[v] = vec[v].zy;
    }
    if constexpr (kNormal && F::kPassOnHalves) {
      typename F::PassLimit limit[kVectors];
      for (int v = 0; v < kVectors; ++v) limit[v] = F::PassLimitOf(vec[v].least);
      for (; together < until; ++together) {
        settled = idle;
#pragma GCC unroll 4
        for (int v = 0; v < kVectors; ++v) {
          const bool made_pass = F::CommonPassOnHalves(zx[v], zy[v], vec[v].cx, vec[v].cy,
                                                       limit[v], stay_limit);
          settled |= static_cast<unsigned>(made_pass) << v;
        }
        if (settled != kEveryVector) break;
      }
    } else {
      for (; together < until; ++together) {
        settled = idle;
#pragma GCC unroll 4
        for (int v = 0; v < kVectors; ++v) {
          const bool made_pass =
              kNormal ? CommonPassNormal<F>(zx[v], zy[v], vec[v].cx, vec[v].cy, vec[v].least,
                                            stay_limit)
                      : CommonPass<F>(zx[v], zy[v], vec[v].cx, vec[v].cy, stay_limit);
          settled |= static_cast<unsigned>(made_pass) << v;
        }
        if (settled != kEveryVector) break;
      }
    }
    for (int v = 0; v < kVectors; ++v) {
      vec[v].zx = zx[v];
      vec[v].zy = zy[v];
    }
    return together;
  }

  // The rest of a run of a normal band from pass `together` on: blocks
  // while they hold, and where one fails, its passes one by one up to the
  // pass that a vector cannot settle, or else on to blocks again.
  __attribute__((noinline)) static std::int64_t BlockedPasses(
      Vector* vec, std::int64_t together, std::int64_t run, unsigned idle, Real stay_limit,
      unsigned& settled) {
    bool usable = false;
    const typename F::HazardLimits limits = LimitsOf(vec, F::First(stay_limit), usable);
    if (!usable) return SinglePasses<true>(vec, together, run, idle, stay_limit, settled);
    while (together < run) {
      std::int64_t failed = 0;
      together += BlockRun(vec, run - together, limits, failed);
      if (failed == 0) break;
      together = SinglePasses<true>(vec, together, together + failed, idle, stay_limit, settled);
      if (settled != kEveryVector) break;
    }
    return together;
  }

  // The limits of the blocks of a run, from the vectors' least ZX sums, their
  // CY and the stay limit; `usable` false where blocks would fail
  // (F::LimitsOf).
  static typename F::HazardLimits LimitsOf(const Vector* vec, double stay, bool& usable) {
    Real least[kVectors], cy[kVectors];
    for (int v = 0; v < kVectors; ++v) least[v] = vec[v].least, cy[v] = vec[v].cy;
    return F::LimitsOf(least, cy, kVectors, stay, usable);
  }

  // Blocks of F::kHazardBlock common passes of a normal band (the last
  // one shorter where the `run` ends), as many as every vector makes with
  // no lane failing a test of the common pass in any of them (see
  // lane_rounding.h, "Blocks of passes"). Returns the passes made, and in
  // `failed` the length of the block that failed (0 when none did), left
  // undone for the passes one by one to find where.
  static std::int64_t BlockRun(Vector* vec, std::int64_t run,
                               const typename F::HazardLimits& limits, std::int64_t& failed) {
    static_assert(kVectors == 4, "a block holds four vectors in registers");
    static_assert(sizeof(Vector) == F::kVectorBytes && offsetof(Vector, cx) == F::kCxAt &&
                      offsetof(Vector, cy) == F::kCyAt,
                  "NoteRound finds each vector's c where the vectors hold it");
    Real x0 = vec[0].zx, x1 = vec[1].zx, x2 = vec[2].zx, x3 = vec[3].zx;
    Real y0 = vec[0].zy, y1 = vec[1].zy, y2 = vec[2].zy, y3 = vec[3].zy;
    std::int64_t made = 0;
    failed = 0;
    while (made < run) {
      const std::int64_t length = std::min<std::int64_t>(F::kHazardBlock, run - made);
      typename F::Hazards h = F::NoHazards();
      for (std::int64_t pass = 0; pass < length; ++pass) {
        F::NoteRound(h, x0, y0, x1, y1, x2, y2, x3, y3, vec, limits);
      }
      if (!F::HazardFree(h, limits)) {
        failed = length;
        break;
      }
      vec[0].zx = x0, vec[1].zx = x1, vec[2].zx = x2, vec[3].zx = x3;
      vec[0].zy = y0, vec[1].zy = y1, vec[2].zy = y2, vec[3].zy = y3;
      made += length;
    }
    return made;
  }

  // The range's points through the lanes, with the common pass of a normal
  // band or the one with intervals. A vector that needs a closer look (a
  // lane that may escape, an undecided rounding, a lane at its last pass)
  // gets it after each common run, and its finished lanes take the next
  // points.
  template <bool kNormal>
  static void Iterate(RangeWork& work) {
    const ScanRequest& request = work.request;
    Book book = {};
    Vector vec[kVectors];
    Runs runs;
    StartLanes(work, book, vec, runs);
    const Real stay_limit =
        kNormal ? NormalStayLimit<F>(request.rmax) : StayLimit<F>(request.rmax);
    const Real rmax = F::Set(request.rmax);
    // Blocks of common passes need a stay limit whose bits L can bound
    // (lane_rounding.h): one of at least the smallest subnormal.
    const bool blocks = kNormal && F::First(stay_limit) >= kSmallestSubnormal;
    while (work.active > 0) {
      unsigned settled = 0;
      const std::int64_t together = CommonRun<kNormal>(vec, runs, stay_limit, blocks, settled);
      const bool whole_run = settled == (1u << kVectors) - 1;
      for (int v = 0; v < kVectors; ++v) {
        if (runs.budget[v] < 0) continue;
        // The vector made `together` passes, one more where it settled the
        // pass that another could not.
        const bool settled_last = (settled >> v) & 1;
        const std::int64_t passes = together + (whole_run ? 0 : settled_last);
        runs.budget[v] -= passes;
        runs.made[v] += static_cast<std::int32_t>(passes);
        if (runs.budget[v] > 0 && (whole_run || settled_last)) continue;
        AddPasses(book, v, runs.made[v]);
        runs.made[v] = 0;
        if (kNormal) {
          ResolvePassNormal(work, book, vec[v], v, rmax);
        } else {
          ResolvePass(work, book, vec[v], v);
        }
        runs.budget[v] = PassesBeforeLast(book, v, request.passes);
      }
    }
  }

  static void IterateRange(const ScanRequest& request, std::int64_t begin, std::int64_t end,
                           PointOutcome* outcomes, ScanStats& stats, const float* columns) {
    RangeWork work(request, columns, begin, end - begin, outcomes, stats);
    if (work.count <= 0) return;
    work.blocks = request.passes <= kBlockPasses;
    if (InNormalBand(request, columns, begin, work.count)) {
      Iterate<true>(work);
    } else {
      Iterate<false>(work);
    }
  }

  // One block of common passes of a normal band with one iterate in lane
  // `lane` (taken modulo the lanes) and points inside the set in the
  // others, as a run would make it (see BlockInLanes).
  static LaneBlock OneBlock(float zx, float zy, float cx, float cy, float rmax, int lane) {
    lane = ((lane % kCount) + kCount) % kCount;
    LaneBlock block{zx, zy, 0, F::kHazardBlock > 0, false};
    if constexpr (F::kHazardBlock > 0) {
      if (!OnNormalBand(zx, zy, cx, cy) || !(rmax <= kNormalLimit)) return block;
      const Real stay_limit = NormalStayLimit<F>(rmax);
      if (!(F::First(stay_limit) >= kSmallestSubnormal)) return block;
      // The other lanes: points inside the set from their first pass, with
      // the least ZX sums of a column beside 0 (so that the lane's own
      // decides its test).
      alignas(64) double x[kCount], y[kCount];
      for (int k = 0; k < kCount; ++k) {
        x[k] = k == lane ? cx : 0x1p-20 * (k + 1);
        y[k] = k == lane ? cy : 0.13 + 0.3 * k / kCount;
      }
      Vector vec[kVectors];
      for (int v = 0; v < kVectors; ++v) {
        vec[v].cx = F::Load(x + v * kWidth);
        vec[v].cy = F::Load(y + v * kWidth);
        vec[v].zx = vec[v].cx;
        vec[v].zy = vec[v].cy;
        vec[v].least = LeastZxSum<F>(vec[v].cx, vec[v].cy);
      }
      const int v = lane / kWidth;
      const unsigned bit = 1u << (lane % kWidth);
      vec[v].zx = F::Blend(vec[v].zx, F::Set(zx), bit);
      vec[v].zy = F::Blend(vec[v].zy, F::Set(zy), bit);
      bool usable = false;
      const typename F::HazardLimits limits = LimitsOf(vec, F::First(stay_limit), usable);
      std::int64_t failed = 0;
      block.passes = F::kHazardBlock;
      block.held = usable && BlockRun(vec, F::kHazardBlock, limits, failed) == F::kHazardBlock;
      F::Store(x, vec[v].zx);
      F::Store(y, vec[v].zy);
      block.zx = static_cast<float>(x[lane % kWidth]);
      block.zy = static_cast<float>(y[lane % kWidth]);
    }
    return block;
  }

  // Whether a pass from z with c could be one of a normal band: c as
  // there, ZY zero on a row where CY is zero, and z zero where c is.
  static bool OnNormalBand(float zx, float zy, float cx, float cy) {
    return InNormalColumn(cx) && InNormalRow(cy) && (cy != 0.0f || zy == 0.0f) &&
           (cx != 0.0f || cy != 0.0f || (zx == 0.0f && zy == 0.0f));
  }

  // One common pass of a normal band of one vector, as SinglePasses makes
  // it.
  static bool NormalCommonPass(Vector& vec, Real stay_limit) {
    if constexpr (F::kPassOnHalves) {
      return F::CommonPassOnHalves(vec.zx, vec.zy, vec.cx, vec.cy, F::PassLimitOf(vec.least),
                                   stay_limit);
    } else {
      return CommonPassNormal<F>(vec.zx, vec.zy, vec.cx, vec.cy, vec.least, stay_limit);
    }
  }

  // One pass of one iterate in lane 0 of the first vector, as the range
  // would make it (see PassInLanes).
  static LanePass OnePass(float zx, float zy, float cx, float cy, float rmax) {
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
    Vector vec{F::Keep(F::Set(zx), 1), F::Keep(F::Set(zy), 1), F::Keep(F::Set(cx), 1),
               F::Keep(F::Set(cy), 1), F::Zero()};
    vec.least = LeastZxSum<F>(vec.cx, vec.cy);
    // The common pass of a normal band where this pass could be one of
    // such a band.
    const bool normal = OnNormalBand(zx, zy, cx, cy);
    if (normal ? NormalCommonPass(vec, NormalStayLimit<F>(rmax))
               : CommonPass<F>(vec.zx, vec.zy, vec.cx, vec.cy, StayLimit<F>(rmax))) {
      return {static_cast<float>(F::First(vec.zx)), static_cast<float>(F::First(vec.zy)), false,
              true, false};
    }
    ResolvePass(work, book, vec, 0);
    const bool fallback = stats.fallback_passes != 0;
    if (book.point[0] < 0) return {zx, zy, true, false, fallback};
    return {static_cast<float>(F::First(vec.zx)), static_cast<float>(F::First(vec.zy)), false,
            false, fallback};
  }
};

}  // namespace
}  // namespace job::lanes
