// The stop without a text: the job never makes one, but it is the one way
// a run ends with status 0.
#include <gtest/gtest.h>

#include "run/run.h"

namespace {

TEST(Stop, AnEmptyTextWritesNothingToTheErrorStreamAndEndsWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run::StopRun("", 0), testing::ExitedWithCode(0), testing::Eq(""));
  EXPECT_EXIT(run::StopRun("x", 1), testing::ExitedWithCode(1),
              testing::Eq("\r\nExecution terminated : x\r\n"));
}

}  // namespace
