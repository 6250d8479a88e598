// Memory that runs out in the fast scan: each allocation of a scan fails in
// turn, alone or with every one after it. A refusal never costs a value:
// the scan runs on fewer threads or in shorter bands and hands on the
// literal scan's values and bounds; only when it cannot have room even for
// one record's band does it hand on nothing and say so.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "failing_allocation.h"
#include "scan/scan.h"

namespace {

// The values and bounds of a scan, gathered without allocating.
struct Gathered {
  std::vector<std::int16_t> values;
  std::size_t count = 0;
  float minr = std::numeric_limits<float>::infinity();
  float maxr = -std::numeric_limits<float>::infinity();

  explicit Gathered(std::int64_t points) : values(static_cast<std::size_t>(points)) {}
  job::ValueSink Sink() {
    return [this](const job::ValueStretch& s) {
      if (s.count == 0) return;
      std::memcpy(values.data() + count, s.values, s.count * sizeof(std::int16_t));
      count += s.count;
      if (s.maxr > maxr) maxr = s.maxr;
      if (s.minr < minr) minr = s.minr;
    };
  }
};

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(ScanMemory, ARefusedAllocationCostsNoValue) {
  job::ScanRequest r{.nx = 96, .ny = 40, .passes = 300, .rmax = 4.0f, .xmin = -2.0f,
                     .ymin = -1.2f};
  r.dx = job::GridSpacing(-2.0f, 0.6f, r.nx);
  r.dy = job::GridSpacing(-1.2f, 1.2f, r.ny);
  const job::StepTable steps{3, {2.0f, 1.0f, 0.5f}};
  const std::int64_t points = job::PointCount(r);
  Gathered want(points);
  job::ScanLiteralValues(r, 0, steps, want.Sink());

  struct Mode {
    const char* name;
    bool every_one_after;
  };
  for (const Mode mode : {Mode{"alone", false}, Mode{"with every one after", true}}) {
    for (const int threads : {1, 4}) {
      for (long k = 1; k < 1000; ++k) {
        Gathered got(points);
        const job::ValueSink sink = got.Sink();
        failing_allocation::FailAt(k, mode.every_one_after);
        const job::ScanStats stats =
            job::ScanValues(r, 0, points, steps, {.threads = threads, .lanes = true}, sink);
        const bool failed = failing_allocation::failed.load();
        failing_allocation::FailAt(0);
        const std::string where = std::string(mode.name) + ", allocation " + std::to_string(k) +
                                  ", " + std::to_string(threads) + " threads";
        if (stats.lacked_memory) {
          EXPECT_TRUE(mode.every_one_after) << where << ": one refusal ended the scan";
          EXPECT_EQ(got.count, 0u) << where;
        } else {
          EXPECT_TRUE(got.values == want.values) << where;
          EXPECT_EQ(got.count, want.count) << where;
          EXPECT_TRUE(SameBits(got.minr, want.minr) && SameBits(got.maxr, want.maxr)) << where;
        }
        // With every allocation refused, not even one record's band.
        if (k == 1 && mode.every_one_after) {
          EXPECT_TRUE(stats.lacked_memory) << where;
        }
        if (!failed) break;
      }
    }
  }
}

}  // namespace
