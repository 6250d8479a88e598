// The fast scan's finishing of values (step classes looked up, four points
// at a time) against the walk over the thresholds point by point: the same
// values and the same MINR and MAXR candidates, to the bit, for step tables
// of every shape and outcomes that sit on, between and beyond thresholds.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "scan/scan_internal.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kTiny = std::numeric_limits<float>::denorm_min();

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Table {
  const char* name;
  job::StepTable steps;
};

// Thresholds 1 to NST - 1 count; the NST-th is never looked at.
std::vector<Table> Tables() {
  std::vector<float> many;  // more distinct thresholds than the lookup holds
  for (int k = 0; k < 40; ++k) many.push_back(4.0f / static_cast<float>(k + 1));
  std::vector<float> at_most;  // exactly as many as the lookup holds
  for (std::size_t k = 0; k < job::StepClasses::kMostThresholds; ++k) {
    at_most.push_back(static_cast<float>(k) * 0.125f);
  }
  at_most.push_back(99.0f);
  return {
      {"the example's, falling", {16, {3.0f, 2.0f, 1.5f, 1.0f, 0.75f, 0.5f, 0.35f, 0.25f, 0.18f,
                                       0.12f, 0.08f, 0.05f, 0.03f, 0.02f, 0.01f, 0.005f}}},
      {"rising", {5, {0.25f, 0.5f, 1.0f, 2.0f, 3.0f}}},
      {"unsorted with repeats", {7, {1.0f, 0.5f, 1.0f, 2.0f, 0.5f, 0.75f, 9.0f}}},
      {"signed zeros, infinities, NaN", {7, {-0.0f, kNaN, 0.0f, kInf, -kInf, 1.0f, 2.0f}}},
      {"negative and tiny", {5, {-1.0f, kTiny, -kTiny, 0.5f, 7.0f}}},
      {"NST 2", {2, {1.0f, 0.5f}}},
      {"NST 1", {1, {1.0f}}},
      {"NST 0", {0, {}}},
      {"NST negative", {-3, {}}},
      {"NST beyond 2^15", {40000, std::vector<float>(40000, 0.5f)}},
      {"too many for the lookup", {41, many}},
      {"as many as the lookup holds", {static_cast<std::int32_t>(at_most.size()), at_most}},
  };
}

// Outcomes of every kind, their count not a multiple of four: R on each
// threshold, just beside it, signed zeros, infinities, NaN, and random
// ones; bounded and escaped points mixed, in runs and alone.
std::vector<job::PointOutcome> Outcomes(const job::StepTable& steps, std::mt19937& random) {
  std::vector<float> rs = {0.0f, -0.0f, kInf, -kInf, kNaN, kTiny, -kTiny, 4.0f, 1e30f};
  for (float t : steps.thresholds) {
    if (rs.size() > 200) break;
    rs.push_back(t);
    rs.push_back(std::nextafter(t, kInf));
    rs.push_back(std::nextafter(t, -kInf));
  }
  std::uniform_real_distribution<float> spread(-0.5f, 4.5f);
  for (int k = 0; k < 300; ++k) rs.push_back(spread(random));
  std::shuffle(rs.begin(), rs.end(), random);
  std::vector<job::PointOutcome> outcomes;
  for (std::size_t k = 0; k < rs.size(); ++k) {
    const bool escaped = random() % 3 == 0 || (k / 8) % 5 == 0;
    outcomes.push_back({static_cast<std::int16_t>(escaped ? 1 + random() % 32767 : 0), rs[k]});
  }
  outcomes.push_back({-7, 1.0f});  // a pass the job never gives, kept as it is
  return outcomes;
}

TEST(StepClasses, FinishTheValuesAsTheWalkOverTheThresholds) {
  std::mt19937 random(19);
  for (const Table& table : Tables()) {
    const job::StepClasses classes(table.steps);
    const std::vector<job::PointOutcome> all = Outcomes(table.steps, random);
    // Every length up to 11 from several starts, and the whole: the lanes'
    // tails and their folding in order.
    std::vector<std::pair<std::size_t, std::size_t>> stretches = {{0, all.size()}};
    for (std::size_t begin : {0, 1, 3}) {
      for (std::size_t length = 0; length <= 11; ++length) stretches.push_back({begin, length});
    }
    for (const auto& [begin, length] : stretches) {
      std::vector<std::int16_t> walked(length), looked_up(length);
      float walked_min = 0, walked_max = 0, min = 0, max = 0;
      job::FinishValues(all.data() + begin, length, table.steps, walked.data(), walked_min,
                        walked_max);
      job::FinishValues(all.data() + begin, length, classes, looked_up.data(), min, max);
      const std::string where = std::string(table.name) + ", " + std::to_string(length) +
                                " points from " + std::to_string(begin);
      EXPECT_EQ(looked_up, walked) << where;
      EXPECT_TRUE(SameBits(min, walked_min)) << where << ": " << min << " " << walked_min;
      EXPECT_TRUE(SameBits(max, walked_max)) << where << ": " << max << " " << walked_max;
    }
  }
}

// Zeros of both signs as the bounds: which comes first decides, also when
// the four lanes see them in another order.
TEST(StepClasses, ASignedZeroBoundIsTheFirstOneInScanOrder) {
  const job::StepTable steps{3, {1.0f, 0.5f}};
  const job::StepClasses classes(steps);
  const std::vector<std::vector<float>> cases = {
      {0.5f, 0.0f, 2.0f, 1.0f, -0.0f, 3.0f, 0.0f, -0.0f},
      {-0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f},
      {1.0f, 1.0f, 1.0f, -0.0f, 0.0f, 1.0f, 1.0f, 1.0f},
      {-1.0f, -0.0f, 0.0f, 0.0f, 0.0f, -0.0f, -2.0f, 0.0f},
  };
  for (const std::vector<float>& rs : cases) {
    std::vector<job::PointOutcome> outcomes;
    for (float r : rs) outcomes.push_back({0, r});
    std::vector<std::int16_t> a(rs.size()), b(rs.size());
    float min_a, max_a, min_b, max_b;
    job::FinishValues(outcomes.data(), outcomes.size(), steps, a.data(), min_a, max_a);
    job::FinishValues(outcomes.data(), outcomes.size(), classes, b.data(), min_b, max_b);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(SameBits(min_a, min_b) && SameBits(max_a, max_b)) << rs.size() << " points";
  }
}

}  // namespace
