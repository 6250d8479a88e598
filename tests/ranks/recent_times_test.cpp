// What the last chunks took: the median passes over odd ones and forgets
// the oldest; a slot's time for a chunk is fitted as a fixed part and a part
// a point, falls back to time in proportion to the points where the fit
// does not hold, and is never shorter than the shortest chunk kept.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ranks/recent_times.h"

namespace {

using std::chrono::microseconds;
using Duration = std::chrono::steady_clock::duration;

TEST(RecentTimes, MedianOfTheLastKeptPassesOverTheOddOne) {
  ranks::RecentTimes<4> times;
  EXPECT_FALSE(times.Median().has_value());
  times.Add(microseconds(10));
  EXPECT_EQ(*times.Median(), microseconds(10));
  times.Add(microseconds(900));  // a pause
  times.Add(microseconds(12));
  EXPECT_EQ(*times.Median(), microseconds(12));
  // Four more: the first three are forgotten.
  for (int k = 0; k < 4; ++k) times.Add(microseconds(50 + k));
  EXPECT_EQ(*times.Median(), microseconds(52));
}

struct FitCase {
  std::string name;
  std::vector<std::pair<std::int64_t, Duration>> chunks;  // points, time
  std::int64_t asked;                                      // points of the chunk asked about
  Duration expected;
};

class ChunkTimesFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(ChunkTimesFit, GivesTheTimeOfAChunk) {
  const FitCase& c = GetParam();
  ranks::ChunkTimes<8> times;
  EXPECT_FALSE(times.Of(c.asked).has_value());
  for (const auto& [points, time] : c.chunks) times.Add(points, time);
  const Duration got = *times.Of(c.asked);
  // Within a microsecond: the fit is in floating point.
  EXPECT_NEAR(static_cast<double>(got.count()), static_cast<double>(c.expected.count()), 1000.0);
}

INSTANTIATE_TEST_SUITE_P(
    Ranks, ChunkTimesFit,
    ::testing::Values(
        // 400 us to start a chunk, 30 ns a point: small chunks are mostly the fixed part.
        FitCase{"FixedPartAndPartAPoint",
                {{65536, microseconds(400) + microseconds(1966)},
                 {1024, microseconds(400) + microseconds(31)},
                 {16384, microseconds(400) + microseconds(492)}},
                2048,
                microseconds(400) + microseconds(61)},
        // Chunks all of one size say nothing of a fixed part: in proportion,
        // and a larger chunk takes longer.
        FitCase{"OneSizeInProportion",
                {{65536, microseconds(2000)}, {65536, microseconds(2200)}},
                131072,
                microseconds(4200)},
        // But no chunk is shorter than the shortest kept, whose fixed part
        // the large chunks cannot tell.
        FitCase{"NoChunkShorterThanTheShortest",
                {{65536, microseconds(2000)}, {65536, microseconds(2200)}},
                1024,
                microseconds(2000)},
        // Small chunks that took less a point than large ones would make the
        // fixed part negative: in proportion to all the points.
        FitCase{"NegativeFixedPartInProportion",
                {{1024, microseconds(10)}, {65536, microseconds(3000)}},
                66560,
                microseconds(3010)},
        // Only the last eight count: a slow start is forgotten.
        FitCase{"OldChunksForgotten",
                {{1024, microseconds(9000)}, {2048, microseconds(9000)},
                 {1024, microseconds(100)}, {2048, microseconds(200)}, {4096, microseconds(400)},
                 {1024, microseconds(100)}, {2048, microseconds(200)}, {4096, microseconds(400)},
                 {1024, microseconds(100)}, {2048, microseconds(200)}},
                8192,
                microseconds(800)}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return info.param.name; });

}  // namespace
