// An existing PLAVEN.BIN that the first record creates anew, cut to zero
// while the scan's workers already compute: a refused cut is the create's
// failure with the old file as it was, and a break while the cut takes long
// leaves the file cut, with the records completed so far and no old byte.
// The shim refuses the cut, or holds it once the file is empty until the
// test lets it go; the test waits for the shim's mark, never for a time.
#include <csignal>
#include <unistd.h>

#include "e2e.h"
#include "watched_run.h"

namespace e2e {
namespace {

// Old contents of the size of a large run's file, and a few bytes.
const std::string kLargeOld(3u << 20, 'o');
const std::string kSmallOld = "old";

std::vector<std::pair<std::string, std::string>> Shim(
    std::vector<std::pair<std::string, std::string>> knobs) {
  knobs.push_back({"FAULT_CUT_SUFFIX", "PLAVEN.BIN"});
  knobs.push_back({"LD_PRELOAD", FAULT_SHIM});
  knobs.push_back({"ASAN_OPTIONS", "verify_asan_link_order=0"});
  return knobs;
}

TEST(FirstRecordCut, ARefusedCutIsTheCreatesFailureAndLeavesTheOldFile) {
  struct Case {
    const char* name;
    std::string program;
    Params grid;
    std::string old;
  };
  const Case cases[] = {
      {"batched records, workers computing", PLAVEN_BINARY, LargeWholeSet(), kLargeOld},
      {"batched records, a small grid", PLAVEN_BINARY, Params{}, kSmallOld},
      {"one write per record", PLAVEN_LITERAL_BINARY, Params{}, kLargeOld},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteGrid(dir, c.grid);
    dir.write("PLAVEN.BIN", c.old);
    const RunResult r =
        RunJob(dir, {.env = Shim({{"FAULT_CUT_REFUSE", "1"}}), .program = c.program});
    EXPECT_EQ(r.status, 255) << c.name;
    EXPECT_EQ(r.err, Report(143, "PLAVEN  ", 3012)) << c.name;
    EXPECT_TRUE(r.out.ends_with(ConsoleLines({kWriting}) + "\r\n")) << c.name << "\n" << r.out;
    EXPECT_TRUE(dir.read("PLAVEN.BIN") == c.old) << c.name;
  }
}

// The cut held once the file is empty: let go, the run ends as any run;
// broken first, the file holds whole records of the run's, none of the old.
TEST(FirstRecordCut, ACutThatTakesLongLeavesNoOldByteAtAnyEnd) {
  const std::string good_bin = UndisturbedResultFile(LargeWholeSet());
  ASSERT_EQ(good_bin.size(), 131072 * kRecordBytes);

  for (const bool breaks : {false, true}) {
    const char* name = breaks ? "a break while the cut is held" : "the cut let go";
    ScratchDir dir;
    WriteGrid(dir, LargeWholeSet());
    dir.write("PLAVEN.BIN", kLargeOld);
    const std::string hold = dir.file("hold");
    WatchedRun run(dir, PLAVEN_BINARY, -1, Shim({{"FAULT_CUT_HOLD", hold}}));
    ASSERT_TRUE(run.Sees([&] { return ::access(hold.c_str(), F_OK) == 0; })) << name;
    if (breaks) run.Send(SIGINT);
    ASSERT_EQ(::unlink(hold.c_str()), 0) << name;
    const RunResult r = run.End();
    const std::string bin = dir.read("PLAVEN.BIN");
    EXPECT_EQ(r.status, breaks ? 254 : 1) << name;
    EXPECT_EQ(r.err, breaks ? kBreakMessage : kNormalStop) << name;
    if (!breaks) {
      EXPECT_TRUE(bin == good_bin) << name << ": " << bin.size() << " bytes";
      continue;
    }
    EXPECT_TRUE(WholeRecordsOf(good_bin, bin)) << name << ": " << bin.size();
  }
}

}  // namespace
}  // namespace e2e
