// PLAVEN_THREADS and PLAVEN_LANES: a usable value runs the job as usual;
// any other ends the run before its first statement, with one line on
// standard error. Every form of the lanes gives the same bytes.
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

TEST(LaneSetting, AValueNamingNoFormEndsTheRunBeforeAnyFileIsTouched) {
  const std::string unusable[] = {"AVX2", "avx", "avx-512", " avx2", "avx2 ", "sse2", "0"};
  for (const std::string& value : unusable) {
    ScratchDir dir;
    WriteWorkedGrid(dir);
    const RunResult r = RunJob(dir, {.env = {{"PLAVEN_LANES", value}}});
    EXPECT_EQ(r.status, 2) << "[" << value << "]";
    EXPECT_EQ(r.out, "") << "[" << value << "]";
    EXPECT_EQ(r.err, "plaven: PLAVEN_LANES is \"" + value +
                         "\"; it must be avx512, avx2 or plain, or unset for the widest lanes "
                         "the processor runs\n");
    EXPECT_FALSE(dir.exists("PLAVEN.BIN")) << "[" << value << "]";
  }
}

TEST(LaneSetting, EveryFormGivesTheBytesOfTheRunWithoutTheSetting) {
  // A grid of mixed depth across the set's boundary, on several threads; a
  // form the processor lacks runs as the widest it has.
  Params p;
  p.nx = 160, p.ny = 96, p.max = 3000;
  p.xmin = "-1.9", p.xmax = "0.6", p.ymin = "-1.1", p.ymax = "1.1";
  ScratchDir reference;
  WriteGrid(reference, p);
  const RunResult want = RunJob(reference, {.env = {{"PLAVEN_THREADS", "3"}}});
  ASSERT_EQ(want.status, 1) << want.err;
  for (const std::string form : {"avx512", "avx2", "plain", ""}) {
    ScratchDir dir;
    WriteGrid(dir, p);
    const RunResult got =
        RunJob(dir, {.env = {{"PLAVEN_THREADS", "3"}, {"PLAVEN_LANES", form}}});
    EXPECT_EQ(got.status, want.status) << form;
    EXPECT_EQ(got.out, want.out) << form;
    EXPECT_EQ(got.err, want.err) << form;
    EXPECT_EQ(dir.read("PLAVEN.BIN"), reference.read("PLAVEN.BIN")) << form;
  }
}

}  // namespace
}  // namespace e2e
