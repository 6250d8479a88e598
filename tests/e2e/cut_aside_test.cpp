// An existing PLAVEN.BIN that the first record creates anew: a large one is
// cut on a thread of its own while the records gather. Whatever the cut
// meets, the run ends as it does when the cut is made inside the create: a
// refused cut is the create's failure with the old file as it was, a break
// leaves the records so far in the file cut, and a cut that takes long
// costs no byte. The shim holds the cut until the test lets it go, or
// refuses it; the test waits for the shim's marks, never for a time.
#include <csignal>
#include <unistd.h>

#include "e2e.h"
#include "watched_run.h"

namespace e2e {
namespace {

constexpr std::size_t kRecord = 72;
const std::string kBreakMessage = "\r\nExecution terminated because of CTRL-BREAK\r\n";
// Old contents large enough to be cut aside (a megabyte or more), and small
// ones cut inside the create.
const std::string kLargeOld(3u << 20, 'o');
const std::string kSmallOld = "old";

// The whole set at 2048 by 2048: 131072 records, more than the records a
// cut in flight lets gather.
Params WholeSet() { return Rectangle(2048, 2048, 50, "-2.0", "0.5", "-1.25", "1.25"); }

std::vector<std::pair<std::string, std::string>> Shim(
    std::vector<std::pair<std::string, std::string>> knobs) {
  knobs.push_back({"FAULT_CUT_SUFFIX", "PLAVEN.BIN"});
  knobs.push_back({"LD_PRELOAD", FAULT_SHIM});
  knobs.push_back({"ASAN_OPTIONS", "verify_asan_link_order=0"});
  return knobs;
}

TEST(CutAside, ARefusedCutIsTheCreatesFailureAndLeavesTheOldFile) {
  struct Case {
    const char* name;
    std::string program;
    std::string old;
  };
  const Case cases[] = {
      {"batched records, large file", PLAVEN_BINARY, kLargeOld},
      {"batched records, small file", PLAVEN_BINARY, kSmallOld},
      {"one write per record, large file", PLAVEN_LITERAL_BINARY, kLargeOld},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteWorkedGrid(dir);
    dir.write("PLAVEN.BIN", c.old);
    const RunResult r =
        RunJob(dir, {.env = Shim({{"FAULT_CUT_REFUSE", "1"}}), .program = c.program});
    EXPECT_EQ(r.status, 255) << c.name;
    EXPECT_EQ(r.err, Report(143, "PLAVEN  ", 3012)) << c.name;
    EXPECT_EQ(r.out, ConsoleLines(Prefix(WorkedGridConsole(), 9)) + "\r\n") << c.name;
    EXPECT_TRUE(dir.read("PLAVEN.BIN") == c.old) << c.name;
  }
}

// The cut held until the case lets it go: at once, or once the job waits
// for it (its records gathered as far as they may); or a break then.
TEST(CutAside, ACutInFlightLeavesTheFileAsTheCutInsideTheCreateDoes) {
  ScratchDir good_dir;
  WriteGrid(good_dir, WholeSet());
  const RunResult good = RunJob(good_dir);
  ASSERT_EQ(good.status, 1);
  const std::string good_bin = good_dir.read("PLAVEN.BIN");
  ASSERT_EQ(good_bin.size(), 131072 * kRecord);

  struct Case {
    const char* name;
    bool once_waited;  // let go once the job waits for the cut, else at once
    bool breaks;       // a break first
  };
  const Case cases[] = {
      {"let go at once", false, false},
      {"let go once the job waits", true, false},
      {"a break while the job waits", true, true},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteGrid(dir, WholeSet());
    dir.write("PLAVEN.BIN", kLargeOld);
    const std::string hold = dir.file("hold");
    const std::string mark = c.once_waited ? hold + ".waited" : hold;
    WatchedRun run(dir, PLAVEN_BINARY, -1, Shim({{"FAULT_CUT_HOLD", hold}}));
    ASSERT_TRUE(run.Sees([&] { return ::access(mark.c_str(), F_OK) == 0; })) << c.name;
    if (c.breaks) run.Send(SIGINT);
    ASSERT_EQ(::unlink(hold.c_str()), 0) << c.name;
    const RunResult r = run.End();
    const std::string bin = dir.read("PLAVEN.BIN");
    if (!c.breaks) {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(r.err, kNormalStop) << c.name;
      EXPECT_TRUE(bin == good_bin) << c.name << ": " << bin.size() << " bytes";
      continue;
    }
    // The job waits only with records to send: they are in the file.
    EXPECT_EQ(r.status, 254) << c.name;
    EXPECT_EQ(r.err, kBreakMessage) << c.name;
    EXPECT_GE(bin.size(), kRecord) << c.name;
    EXPECT_EQ(bin.size() % kRecord, 0u) << c.name;
    EXPECT_TRUE(good_bin.compare(0, bin.size(), bin) == 0) << c.name << ": " << bin.size();
  }
}

}  // namespace
}  // namespace e2e
