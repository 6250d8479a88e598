// The progress line keeps one width whatever it says, so that each line
// covers the one before and one erase of that width removes it; the time
// left follows the pace of the latest work on any clock.
#include <gtest/gtest.h>

#include <cstring>

#include "progress/progress.h"

namespace {

TEST(ProgressLine, OneWidthAndTheShareTakenAndLeft) {
  struct Case {
    std::uint64_t done, total;
    std::int64_t elapsed, left;
    const char* full;
  };
  const Case cases[] = {
      {0, 100, 0, -1, "    0%   0:00:00 elapsed   -:--:-- left"},
      {42, 100, 83'000, 114'000, "   42%   0:01:23 elapsed   0:01:54 left"},
      {100, 100, 5'000, 0, "  100%   0:00:05 elapsed   0:00:00 left"},
      {150, 100, 5'000, 0, "  100%   0:00:05 elapsed   0:00:00 left"},
      {1, 1000, 3'600'000, 3'596'400'000, "    0%   1:00:00 elapsed  99:59:59 left"},
      {1, 2, 400'000'000, 400'000'000, "   50%  99:59:59 elapsed  99:59:59 left"},
      // Less than a second left is a second, never 0:00:00 before the end.
      {27, 100, 300, 811, "   27%   0:00:00 elapsed   0:00:01 left"},
      {99, 100, 9'000, 0, "   99%   0:00:09 elapsed   0:00:01 left"},
      {50, 100, 2'000, 2'001, "   50%   0:00:02 elapsed   0:00:03 left"},
  };
  for (const Case& c : cases) {
    char line[64];
    progress::FormatLine(c.done, c.total, c.elapsed, c.left, true, line);
    EXPECT_STREQ(line, c.full);
    EXPECT_EQ(std::strlen(line), static_cast<std::size_t>(progress::LineWidth(true)));
    progress::FormatLine(c.done, c.total, c.elapsed, c.left, false, line);
    EXPECT_EQ(std::string(line), std::string(c.full, 6));
    EXPECT_EQ(std::strlen(line), static_cast<std::size_t>(progress::LineWidth(false)));
  }
}

// The line shown at each of the meter's shows, four a second, for work
// done at `pace(t)` units a millisecond until `total`.
template <typename Pace>
std::vector<std::string> Shows(std::uint64_t total, Pace pace) {
  progress::TimeLeft left;
  left.Start(total, 0);
  std::vector<std::string> lines;
  double done = 0;
  for (std::int64_t t = 250; done < static_cast<double>(total); t += 250) {
    for (std::int64_t ms = t - 250; ms < t; ++ms) done += pace(ms);
    const auto units = std::min<std::uint64_t>(static_cast<std::uint64_t>(done), total);
    char line[64];
    progress::FormatLine(units, total, t, left.Record(units, t), true, line);
    lines.push_back(std::string(line).substr(26, 8));  // the time left
  }
  return lines;
}

int Seconds(const std::string& time) {
  int h = 0, m = 0, s = 0;
  EXPECT_EQ(std::sscanf(time.c_str(), "%d:%d:%d", &h, &m, &s), 3) << time;
  return h * 3600 + m * 60 + s;
}

TEST(TimeLeft, FallsWhileThePaceHoldsAndIsNeverNoneBeforeTheEnd) {
  // Steady: 30 s of work; jittery: the same pace in uneven steps.
  const auto steady = Shows(30'000, [](std::int64_t) { return 1.0; });
  const auto jittery = Shows(30'000, [](std::int64_t ms) { return ms % 500 < 250 ? 1.5 : 0.5; });
  for (const auto* lines : {&steady, &jittery}) {
    ASSERT_GT(lines->size(), 100u);
    // No time left until the pace was measured over a second.
    const std::size_t first = progress::TimeLeft::kLeastMeasured / 250 - 1;
    for (std::size_t k = 0; k < first; ++k) EXPECT_EQ((*lines)[k], " -:--:--") << k;
    for (std::size_t k = first + 1; k < lines->size(); ++k) {
      EXPECT_LE(Seconds((*lines)[k]), Seconds((*lines)[k - 1])) << "show " << k;
    }
    for (std::size_t k = first; k + 1 < lines->size(); ++k) {
      EXPECT_GT(Seconds((*lines)[k]), 0) << "show " << k << " of " << lines->size();
    }
    EXPECT_EQ(lines->back(), " 0:00:00");
  }
  // A second in, at the steady pace: 29 s left.
  EXPECT_EQ(steady[3], " 0:00:29");
}

TEST(TimeLeft, FollowsAChangeOfPaceWithinTheWindow) {
  // 10 s at 2 units a millisecond, then a tenth of that pace.
  const auto lines = Shows(40'000, [](std::int64_t ms) { return ms < 10'000 ? 2.0 : 0.2; });
  // 20000 units are left after the first 10 s: at the slow pace 100 s.
  const std::size_t settled = (10'000 + progress::TimeLeft::kWindow) / 250;
  ASSERT_GT(lines.size(), settled + 1);
  EXPECT_NEAR(Seconds(lines[settled]), 100 - progress::TimeLeft::kWindow / 1000, 1);
  for (std::size_t k = settled + 1; k < lines.size(); ++k) {
    EXPECT_LE(Seconds(lines[k]), Seconds(lines[k - 1])) << "show " << k;
  }
}

}  // namespace
