// The command tail: empty, or "/R" and the maximum record length.
#include <gtest/gtest.h>

#include "run/run.h"

namespace {

struct TailCase {
  const char* tail;
  std::uint32_t expected;  // 0: rejected with 3070
};

// An empty or blank tail gives the default 1024. Blanks around the number are optional and leading
// zeros are dropped, but a tab is no blank. The upper bound is inclusive: 2147483649 passes and
// 2147483650 is refused, as is a length of zero.
TEST(CommandTail, AcceptsTheRecordLengthOptionAndNothingElse) {
  const TailCase cases[] = {
      {"", 1024},          {"   ", 1024},         {"/R 2048", 2048},  {"/r2048", 2048},
      {"/R 2048   ", 2048}, {"  /R   2048", 2048}, {"/R 00100", 100}, {"/R2147483649", 2147483649u},
      {"/R", 0},           {"/R ", 0},            {"/R 0", 0},       {"/R 000", 0},
      {"/R 12x", 0},       {"-R 100", 0},         {"/X 100", 0},     {"/R -5", 0},
      {"/R +5", 0},        {"/R\t100", 0},        {"\t", 0},         {"/R 100 200", 0},
      {"/R 21474836490", 0}, {"/R 2147483650", 0}, {"x", 0},
  };
  for (const TailCase& c : cases) {
    EXPECT_EQ(run::ParseCommandTail(c.tail), c.expected) << "tail \"" << c.tail << "\"";
  }
}

}  // namespace
