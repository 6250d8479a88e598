// MINR and MAXR folded from stretches of the scan, each stretch's
// candidates as its values are finished, must equal the summary of one pass
// over all bounded points in scan order, to the bit: signed zeros and
// not-a-number values included.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "job/job.h"
#include "scan/scan_internal.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(FoldBounds, StretchesFoldToTheSummaryOfTheWholeScan) {
  struct Case {
    float rmax;  // MINR's start
    std::vector<float> rs;
  };
  const Case cases[] = {
      {4.0f, {0.5f, 0.25f, 1.5f, 0.25f, 3.0f}},
      {4.0f, {-0.0f, 0.0f, -0.0f, 0.0f}},
      {4.0f, {0.0f, -0.0f, 0.0f}},
      {0.0f, {-0.0f, 0.0f}},
      {-0.0f, {0.0f, -0.0f}},
      {4.0f, {kNaN, 1.0f, kNaN, 2.0f}},
      {kNaN, {1.0f, 0.5f}},
      {kInf, {kInf, 2.0f, kInf}},
      {4.0f, {}},
  };
  const job::StepTable steps{2, {1.0f, 0.5f}};
  for (const Case& c : cases) {
    // The summary point by point, as each bounded point updates it.
    float whole_minr = c.rmax, whole_maxr = 0.0f;
    for (float r : c.rs) {
      if (r > whole_maxr) whole_maxr = r;
      if (r < whole_minr) whole_minr = r;
    }
    std::vector<job::PointOutcome> bounded;
    for (float r : c.rs) bounded.push_back({0, r});
    // Every way of cutting the points into a first and a second stretch
    // (empty stretches included), folded in order.
    for (std::size_t cut = 0; cut <= c.rs.size(); ++cut) {
      job::Scan.MINR = c.rmax;
      job::Scan.MAXR = 0.0f;
      for (const auto& [begin, end] : {std::pair{std::size_t{0}, cut}, std::pair{cut, c.rs.size()}}) {
        std::int16_t values[16];
        float minr, maxr;
        job::FinishValues(bounded.data() + begin, end - begin, steps, values, minr, maxr);
        job::FoldBounds(minr, maxr);
      }
      EXPECT_TRUE(SameBits(job::Scan.MINR, whole_minr)) << "case rmax " << c.rmax << " cut " << cut;
      EXPECT_TRUE(SameBits(job::Scan.MAXR, whole_maxr)) << "case rmax " << c.rmax << " cut " << cut;
    }
  }
}

}  // namespace
