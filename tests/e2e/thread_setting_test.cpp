// PLAVEN_THREADS: a usable value runs the job as usual; any other ends the
// run before its first statement, with one line on standard error.
#include "e2e.h"

namespace e2e {
namespace {

TEST(ThreadSetting, AnUnusableValueEndsTheRunBeforeAnyFileIsTouched) {
  struct Case {
    std::string value;
    bool usable;
  };
  const Case cases[] = {{"1", true},    {"3", true},     {"1024", true}, {"", true},
                        {"0", false},   {"1025", false}, {"-2", false},  {"4x", false},
                        {"abc", false}, {" 4", false},   {"+4", false}};
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteWorkedGrid(dir);
    RunResult r = RunJob(dir, {.env = {{"PLAVEN_THREADS", c.value}}});
    if (c.usable) {
      EXPECT_EQ(r.status, 1) << "[" << c.value << "]";
      EXPECT_EQ(r.err, kNormalStop) << "[" << c.value << "]";
      EXPECT_EQ(r.out, ConsoleLines(WorkedGridConsole()) + "\r\n") << "[" << c.value << "]";
      continue;
    }
    EXPECT_EQ(r.status, 2) << "[" << c.value << "]";
    EXPECT_EQ(r.out, "") << "[" << c.value << "]";
    EXPECT_EQ(r.err, "plaven: PLAVEN_THREADS is \"" + c.value +
                         "\"; it must be a whole number from 1 to 1024, or unset for every CPU\n");
    EXPECT_FALSE(dir.exists("PLAVEN.BIN")) << "[" << c.value << "]";
  }
}

}  // namespace
}  // namespace e2e
