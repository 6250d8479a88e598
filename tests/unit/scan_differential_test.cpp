// The fast scan against the literal one: random stress requests on 1, 2 and
// many threads in every form of the lanes the processor runs (the others
// skipped, saying so); edge grids; the delivery of the outcomes; single
// passes beside rounding boundaries. A short run; the long one is the
// scan_differential_long program.
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>

#include "../differential/scan_differential.h"
#include "job/job.h"

namespace {

using differential::Collected;
using differential::Describe;
using differential::Difference;

constexpr int kManyThreads = 7;

// The tests of each form of the lanes: run where the processor runs the
// form, skipped with the reason elsewhere.
class EveryForm : public testing::TestWithParam<job::LaneForm> {
 protected:
  void SetUp() override {
    if (!job::ProcessorRuns(GetParam())) {
      GTEST_SKIP() << "this processor does not run the " << job::LaneFormName(GetParam())
                   << " lanes";
    }
  }
};

// The same with the vector forms only: the single passes of the lanes.
class EveryVectorForm : public EveryForm {};

std::string FormName(const testing::TestParamInfo<job::LaneForm>& info) {
  return job::LaneFormName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Lanes, EveryForm, testing::ValuesIn(job::kLaneForms), FormName);
INSTANTIATE_TEST_SUITE_P(Lanes, EveryVectorForm,
                         testing::Values(job::LaneForm::kAvx512, job::LaneForm::kAvx2), FormName);

void ExpectFastMatchesLiteral(const job::ScanRequest& r, job::LaneForm form) {
  const Collected literal = differential::ScanLiteral(r);
  for (int threads : {1, 2, kManyThreads}) {
    const Collected fast = differential::ScanFast(r, {threads, form});
    EXPECT_EQ(Difference(r, literal, fast), "")
        << Describe(r) << " on " << threads << " threads, lanes " << job::LaneFormName(form);
    if (r.passes >= 1 && job::PointCount(r) > 0) {
      EXPECT_STREQ(job::LaneFormName(fast.stats.form), job::LaneFormName(form)) << Describe(r);
    }
  }
}

TEST_P(EveryForm, RandomStressRequestsMatchTheLiteralScan) {
  differential::Random rng(20240607);
  for (int k = 0; k < 1200; ++k) {
    ExpectFastMatchesLiteral(differential::RandomRequest(rng, 150000), GetParam());
  }
}

TEST(ScanDifferential, ValuesFinishedOnTheWorkersMatchTheLiteralScan) {
  // The job's path: values, step classes and the MINR and MAXR candidates
  // made by the threads that iterate, folded in scan order by the caller;
  // also with no passes at all, and with thresholds in no order.
  const job::StepTable unordered{5, {0.5f, differential::kNaN, 2.0f, 0.0f, 1.0f}};
  differential::Random rng(4471);
  for (int k = 0; k < 300; ++k) {
    job::ScanRequest r = differential::RandomRequest(rng, 100000);
    if (k % 10 == 0) r.passes = 0, r.r_before = differential::Pick(rng, {0.0f, 2.5f, differential::kNaN});
    const job::StepTable& steps = k % 3 == 0 ? unordered : differential::kSteps;
    const differential::Summary want =
        differential::Summarise(r, differential::ScanLiteral(r).outcomes, steps);
    // 1024 threads: one per CPU, the calling thread making bands as well.
    for (int threads : {1, 3, kManyThreads, 1024}) {
      const differential::FinishedValues got =
          differential::ScanFastValues(r, {threads, true}, steps);
      EXPECT_TRUE(got.in_records && got.on_calling_thread) << Describe(r) << " on " << threads;
      EXPECT_EQ(got.summary.values, want.values) << Describe(r) << " on " << threads;
      EXPECT_TRUE(differential::SameReal(got.summary.minr, want.minr) &&
                  differential::SameReal(got.summary.maxr, want.maxr))
          << Describe(r) << " on " << threads << ": MINR " << got.summary.minr << " MAXR "
          << got.summary.maxr << ", want " << want.minr << " " << want.maxr;
    }
  }
}

struct EdgeGrid {
  const char* name;
  job::ScanRequest request;
};

job::ScanRequest Grid(std::int32_t nx, std::int32_t ny, std::int32_t passes, float rmax,
                      float x0, float x1, float y0, float y1, float r_before = 0.0f) {
  job::ScanRequest r;
  r.nx = nx, r.ny = ny, r.passes = passes, r.rmax = rmax, r.r_before = r_before;
  r.xmin = x0, r.ymin = y0;
  r.dx = job::GridSpacing(x0, x1, nx);
  r.dy = job::GridSpacing(y0, y1, ny);
  return r;
}

// A grid given by its spacing rather than its ends.
job::ScanRequest Spaced(std::int32_t nx, std::int32_t ny, std::int32_t passes, float x0, float dx,
                        float y0, float dy) {
  job::ScanRequest r;
  r.nx = nx, r.ny = ny, r.passes = passes, r.rmax = 4.0f;
  r.xmin = x0, r.dx = dx, r.ymin = y0, r.dy = dy;
  return r;
}

const float kInf = differential::kInf;

TEST_P(EveryForm, EdgeGridsMatchTheLiteralScan) {
  const EdgeGrid grids[] = {
      {"the worked grid", Grid(32, 2, 20, 4.0f, -2.0f, 1.1f, 0.0f, 0.0f)},
      {"one point", Grid(1, 1, 50, 4.0f, -1.0f, -1.0f, 0.0f, 0.0f)},
      {"one column", Grid(1, 70, 100, 4.0f, -0.5f, 0.5f, -1.0f, 1.0f)},
      {"one row", Grid(70, 1, 100, 4.0f, -2.0f, 0.5f, 0.3f, 0.3f)},
      {"no pass, R carried", Grid(64, 3, 0, 4.0f, -2.0f, 0.5f, -1.0f, 1.0f, 2.5f)},
      {"no pass, negative P", Grid(40, 2, job::PassCount(40000), 4.0f, -2, 1, -1, 1, 1.0f)},
      {"one pass from MAX 65537", Grid(33, 5, job::PassCount(65537), 4.0f, -2, 1, -1, 1)},
      {"all passes, bounded", Grid(6, 5, 32767, 4.0f, -0.3f, 0.1f, -0.2f, 0.2f)},
      {"all passes, on the boundary", Grid(5, 4, 32767, 4.0f, 0.25f, 0.2501f, 0.0f, 0.0001f)},
      {"RMAX infinite, iterates overflow", Grid(20, 20, 40, kInf, -3e19f, 3e19f, -1e19f, 1e19f)},
      {"RMAX the largest real", Grid(20, 20, 40, differential::kMax, -9.0f, 9.0f, -9.0f, 9.0f)},
      {"RMAX 0", Grid(33, 3, 30, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f)},
      {"RMAX negative", Grid(33, 3, 30, -1.0f, -1.0f, 0.0f, 0.0f, 0.0f)},
      {"RMAX subnormal", Grid(30, 30, 60, 0x1p-149f, -1e-44f, 1e-44f, -1e-44f, 1e-44f)},
      {"subnormal grid", Grid(40, 40, 200, 4.0f, -3e-39f, 3e-39f, -3e-39f, 3e-39f)},
      {"overflowing grid", Grid(40, 40, 10, 4.0f, -3e38f, 3e38f, -3e38f, 3e38f)},
      {"right to left, top to bottom", Grid(50, 30, 200, 4.0f, 0.5f, -2.0f, 1.2f, -1.2f)},
      {"points of few bits", Grid(17, 9, 500, 4.0f, -2.0f, 2.0f, -1.0f, 1.0f)},
      {"tiny c: fixed points whose pass lies beside a boundary",
       Spaced(22, 24, 45, 1.64805716e-27f, -1.90779181e-25f, 1.59815856e-12f, -6.94851552e-14f)},
      {"wider than the column table", Grid(job::kColumnTable + 3, 2, 12, 4.0f, -2.0f, 0.5f, -0.5f, 0.5f)},
      {"rows 2^-61 off the real axis", Spaced(40, 3, 300, -1.8f, 0.06f, -0x1p-61f, 0x1p-61f)},
      {"rows 2^-59 off the real axis", Spaced(40, 3, 300, -1.8f, 0.06f, -0x1p-59f, 0x1p-59f)},
      {"RMAX 2^100", Grid(40, 20, 200, 0x1p100f, -2.5f, 1.0f, -1.2f, 1.2f)},
      {"RMAX just above 2^100", Grid(40, 20, 200, 0x1.000002p100f, -2.5f, 1.0f, -1.2f, 1.2f)},
  };
  for (const EdgeGrid& g : grids) {
    SCOPED_TRACE(g.name);
    ExpectFastMatchesLiteral(g.request, GetParam());
  }
}

TEST_P(EveryVectorForm, ExactSumsTakeNoFallbackPass) {
  // c = -2 has Rt exactly RMAX in every pass and c = -1 has ZX cancel to
  // exactly 0 every other pass: the exact-sum checks decide them.
  for (float c : {-2.0f, -1.0f, 0.0f, -1.75f}) {
    const job::ScanRequest r = Grid(4, 2, 32767, 4.0f, c, c, 0.0f, 0.0f);
    const Collected fast = differential::ScanFast(r, {1, GetParam()});
    EXPECT_EQ(Difference(r, differential::ScanLiteral(r), fast), "") << c;
    EXPECT_TRUE(fast.stats.used_lanes) << c;
    EXPECT_EQ(fast.stats.fallback_passes, 0u) << c;
  }
}

TEST(ScanDifferential, OutcomesReachTheSinkAsRecordsInScanOrder) {
  // 1000 points: 31 whole records and a short last batch, over many bands.
  const job::ScanRequest r = Grid(40, 25, 300, 4.0f, -2.0f, 0.5f, -1.2f, 1.2f);
  const Collected literal = differential::ScanLiteral(r);
  for (int threads : {1, 3, 16}) {
    const Collected fast = differential::ScanFast(r, {threads, true});
    EXPECT_TRUE(fast.batches_whole) << threads;
    EXPECT_TRUE(fast.on_calling_thread) << threads;
    EXPECT_EQ(Difference(r, literal, fast), "") << threads;
  }
}

TEST(ScanDifferential, RangesOfRecordsJoinIntoTheWholeScan) {
  // Random requests cut at random record boundaries: the ranges, scanned on
  // their own, give the literal scan's outcomes of their points in batches
  // counted from each range's start (also for a request with no passes).
  differential::Random rng(20261222);
  for (int k = 0; k < 150; ++k) {
    job::ScanRequest r = differential::RandomRequest(rng, 40000);
    if (k % 10 == 0) r.passes = 0, r.r_before = 2.5f;
    const Collected literal = differential::ScanLiteral(r);
    const std::int64_t points = job::PointCount(r);
    Collected joined;
    for (std::int64_t begin = 0; begin < points;) {
      const std::int64_t records = differential::Integer(rng, 1, 40);
      const std::int64_t end = std::min(points, begin + records * job::NV);
      Collected part;
      joined.stats.passes +=
          job::ScanFastRange(r, begin, end, {differential::Integer(rng, 1, 5), true},
                             differential::CollectInto(part)).passes;
      EXPECT_TRUE(part.batches_whole) << Describe(r);
      EXPECT_EQ(part.outcomes.size(), static_cast<std::size_t>(end - begin)) << Describe(r);
      joined.outcomes.insert(joined.outcomes.end(), part.outcomes.begin(), part.outcomes.end());
      begin = end;
    }
    EXPECT_EQ(Difference(r, literal, joined), "") << Describe(r);
  }
}

TEST(ScanDifferential, ASlowSinkHoldsTheWorkersToTheWindow) {
  // 9600 records of cheap points, in bands of the longest room: 38 bands,
  // far more than the window of 8 holds; the sink holds the first band
  // until the workers have filled the window and one waits for a band to be
  // handed on before reusing its room.
  const job::ScanRequest r = Grid(640, 480, 6, 4.0f, -2.0f, 0.5f, -1.2f, 1.2f);
  const Collected fast = differential::ScanHoldingTheWindow(r, {2, true});
  EXPECT_EQ(Difference(r, differential::ScanLiteral(r), fast), "");
  if (differential::ScansHaveWorkers()) {
    EXPECT_GT(fast.slot_waits, 0u) << "no worker waited for its slot";
  }
}

TEST_P(EveryVectorForm, PassesBesideRoundingBoundariesMatchTheLiteralPass) {
  differential::Random rng(77);
  int hard = 0;
  for (int k = 0; k < 200000; ++k) {
    const differential::PassState s = differential::AdversarialPass(rng);
    const job::LanePass lanes = job::PassInLanes(GetParam(), s.zx, s.zy, s.cx, s.cy, s.rmax);
    ASSERT_EQ(differential::PassDifference(s, lanes), "");
    if (differential::PlainDoubleDiffers(s)) {
      ++hard;
      // Plain double precision gets this pass wrong: the common pass must
      // not have settled it.
      ASSERT_FALSE(lanes.common) << differential::PassDifference(s, {0, 0, !lanes.escaped, 0, 0});
    }
  }
  // The construction does reach passes that double precision gets wrong.
  EXPECT_GT(hard, 1000);
}

TEST_P(EveryVectorForm, BlocksOfPassesHoldOnlyWhereEveryPassIsTheLiteralOne) {
  if (!job::BlockInLanes(GetParam(), 0.0f, 0.0f, 0.0f, 0.0f, 4.0f, 0).blocks) {
    GTEST_SKIP() << "the " << job::LaneFormName(GetParam())
                 << " lanes make their common passes one at a time";
  }
  // Adversarial first passes of a block, in any lane of any vector; then
  // points inside the set, from their first pass (z = c), whose blocks
  // hold where no pass comes near a boundary.
  differential::Random rng(78);
  int hard = 0;
  for (int k = 0; k < 200000; ++k) {
    const differential::PassState s = differential::AdversarialPass(rng);
    const int lane = differential::Integer(rng, 0, 31);
    const job::LaneBlock block = job::BlockInLanes(GetParam(), s.zx, s.zy, s.cx, s.cy, s.rmax, lane);
    ASSERT_EQ(differential::BlockDifference(s, block), "") << "lane " << lane;
    if (block.passes > 0 && differential::PlainDoubleDiffers(s)) {
      ++hard;
      ASSERT_FALSE(block.held) << differential::PassDifference(s, {0, 0, false, false, false});
    }
  }
  EXPECT_GT(hard, 1000);
  int held = 0;
  constexpr int kInside = 2000;
  for (int k = 0; k < kInside; ++k) {
    const auto cx = static_cast<float>(differential::Uniform(rng, -0.5, 0.15));
    const auto cy = static_cast<float>(differential::Uniform(rng, -0.35, 0.35));
    const differential::PassState s{cx, cy, cx, cy, 4.0f};
    const int lane = differential::Integer(rng, 0, 31);
    const job::LaneBlock block = job::BlockInLanes(GetParam(), cx, cy, cx, cy, 4.0f, lane);
    ASSERT_EQ(differential::BlockDifference(s, block), "") << "lane " << lane;
    held += block.held;
  }
  EXPECT_GT(held, kInside * 3 / 4);
}

TEST_P(EveryVectorForm, CommonPassesAreTakenOutsideTheBoundaries) {
  // Ordinary iterates inside the escape disc: settled by the common pass.
  const job::LanePass inside = job::PassInLanes(GetParam(), 0.3f, -0.2f, -0.7f, 0.1f, 4.0f);
  EXPECT_TRUE(inside.common);
  EXPECT_FALSE(inside.fallback);
  const job::LanePass outside = job::PassInLanes(GetParam(), 3.0f, 0.0f, 3.0f, 0.0f, 4.0f);
  EXPECT_TRUE(outside.escaped);
  EXPECT_FALSE(outside.fallback);
}

struct ThreadSetting {
  const char* value;  // nullptr: unset
  int want;           // 0: the allowed CPUs
};

TEST(ScanThreads, ThreadCountFromTheEnvironment) {
  const int allowed = [] {
    unsetenv("PLAVEN_THREADS");
    return job::ThreadsFromEnvironment();
  }();
  EXPECT_GE(allowed, 1);
  const ThreadSetting settings[] = {{nullptr, 0}, {"1", 1},   {"3", 3},  {"1024", 1024},
                                    {"0", 0},     {"-2", 0},  {"1025", 0}, {"4x", 0},
                                    {"", 0},      {"abc", 0}};
  for (const ThreadSetting& s : settings) {
    if (s.value) setenv("PLAVEN_THREADS", s.value, 1); else unsetenv("PLAVEN_THREADS");
    EXPECT_EQ(job::ThreadsFromEnvironment(), s.want ? s.want : allowed) << (s.value ? s.value : "unset");
  }
  unsetenv("PLAVEN_THREADS");
}

TEST(ScanThreads, SmallGridsStayOnTheCallingThread) {
  struct Case {
    std::int64_t points;
    std::int32_t passes;
    int threads, want;
  };
  const Case cases[] = {
      {32, 50, 15, 1},               // the worked example's size
      {0, 50, 15, 1},                // no points at all
      {1 << 20, 0, 15, 1},           // no pass to make
      {3 << 20, 2, 15, 3},           // work for three bands of about 2^21 passes
      {4096 * 4096, 50, 15, 15},     // a large shallow grid: every thread
      {4096 * 4096, 50, 4, 4},       // never more than asked for
      {196608, 32767, 1024, 1024},   // a deep grid on a setting beyond the CPUs
  };
  for (const Case& c : cases) {
    EXPECT_EQ(job::ThreadsWorthStarting(c.points, c.passes, c.threads), c.want)
        << c.points << " points, " << c.passes << " passes, " << c.threads << " threads";
  }
}

}  // namespace
