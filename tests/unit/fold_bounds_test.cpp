// MINR and MAXR folded from stretches of the scan, each classified against
// a summary that started empty, must equal the summary of one pass over all
// bounded points in scan order, to the bit: signed zeros and not-a-number
// values included.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "job/job.h"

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
    job::ScanSummary whole;
    whole.MINR = c.rmax;
    whole.MAXR = 0.0f;
    for (float r : c.rs) job::ClassifyBounded(r, steps, whole);
    // Every way of cutting the points into a first and a second stretch
    // (empty stretches included), folded in order.
    for (std::size_t cut = 0; cut <= c.rs.size(); ++cut) {
      job::Scan.MINR = c.rmax;
      job::Scan.MAXR = 0.0f;
      for (const auto& [begin, end] : {std::pair{std::size_t{0}, cut}, std::pair{cut, c.rs.size()}}) {
        job::ScanSummary stretch;
        stretch.MINR = kInf;
        stretch.MAXR = -kInf;
        for (std::size_t k = begin; k < end; ++k) job::ClassifyBounded(c.rs[k], steps, stretch);
        job::FoldBounds(stretch.MINR, stretch.MAXR);
      }
      EXPECT_TRUE(SameBits(job::Scan.MINR, whole.MINR)) << "case rmax " << c.rmax << " cut " << cut;
      EXPECT_TRUE(SameBits(job::Scan.MAXR, whole.MAXR)) << "case rmax " << c.rmax << " cut " << cut;
    }
  }
}

}  // namespace
