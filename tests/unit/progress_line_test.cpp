// The progress line keeps one width whatever it says, so that each line
// covers the one before and one erase of that width removes it.
#include <gtest/gtest.h>

#include <cstring>

#include "progress/progress.h"

namespace {

TEST(ProgressLine, OneWidthAndTheShareTakenAndLeft) {
  struct Case {
    std::uint64_t done, total;
    std::int64_t elapsed;
    const char* full;
  };
  const Case cases[] = {
      {0, 100, 0, "    0%   0:00:00 elapsed   -:--:-- left"},
      {42, 100, 83'000, "   42%   0:01:23 elapsed   0:01:54 left"},
      {100, 100, 5'000, "  100%   0:00:05 elapsed   0:00:00 left"},
      {150, 100, 5'000, "  100%   0:00:05 elapsed   0:00:00 left"},
      {1, 1000, 3'600'000, "    0%   1:00:00 elapsed  99:59:59 left"},
      {1, 2, 400'000'000, "   50%  99:59:59 elapsed  99:59:59 left"},
  };
  for (const Case& c : cases) {
    char line[64];
    progress::FormatLine(c.done, c.total, c.elapsed, true, line);
    EXPECT_STREQ(line, c.full);
    EXPECT_EQ(std::strlen(line), static_cast<std::size_t>(progress::LineWidth(true)));
    progress::FormatLine(c.done, c.total, c.elapsed, false, line);
    EXPECT_EQ(std::string(line), std::string(c.full, 6));
    EXPECT_EQ(std::strlen(line), static_cast<std::size_t>(progress::LineWidth(false)));
  }
}

}  // namespace
