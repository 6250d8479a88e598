// The job frame end to end: start-up, the stops, the break key.
#include <csignal>
#include <sys/stat.h>

#include "e2e.h"

namespace e2e {
namespace {

TEST(Frame, WorkedGridRunsToItsNormalStop) {
  ScratchDir dir;
  WriteWorkedGrid(dir);
  RunResult r = RunJob(dir);
  EXPECT_EQ(r.out, ConsoleLines(WorkedGridConsole()) + "\r\n");
  EXPECT_EQ(r.err, kNormalStop);
  EXPECT_EQ(r.status, 1);
}

TEST(Frame, UncreatableParameterFileStopsBeforeAnyOutput) {
  if (!testing_support::CanRunUnprivileged()) GTEST_SKIP() << "needs root to drop privileges";
  ScratchDir dir;
  ::chmod(dir.path().c_str(), 0755);  // owned by root: no new file for nobody
  RunResult r = RunJob(dir, {.unprivileged = true});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, StopMessage("error opening infile plaven.inp"));
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(dir.exists("PLAVEN.INP"));
}

TEST(Frame, MissingParameterFileIsCreatedEmptyAndTheFirstReadMeetsItsEnd) {
  ScratchDir dir;
  RunResult r = RunJob(dir);
  EXPECT_EQ(r.out, ConsoleLines({kBanner}) + "\r\n");
  EXPECT_EQ(r.err, Report(35, "PLAVEN  ", -1));
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(dir.exists("PLAVEN.INP"));
  EXPECT_EQ(dir.read("PLAVEN.INP"), "");
}

TEST(Frame, CommandTails) {
  struct Case {
    std::vector<std::string> args;
    bool accepted;
  };
  const Case cases[] = {
      {{}, true},
      {{"/R", "2048"}, true},
      {{"/r2048"}, true},
      {{"/R", "2048", "", ""}, true},  // trailing blanks
      {{"/R", "00100"}, true},
      {{"/R"}, false},
      {{"/R", "0"}, false},
      {{"/R", "12x"}, false},
      {{"-R", "100"}, false},
      {{"/R\t100"}, false},
      {{"/R", "100", "7"}, false},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteWorkedGrid(dir);
    RunResult r = RunJob(dir, {.args = c.args});
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "]";
    if (c.accepted) {
      EXPECT_EQ(r.status, 1) << shown;
      EXPECT_EQ(r.err, kNormalStop) << shown;
    } else {
      EXPECT_EQ(r.status, 255) << shown;
      EXPECT_EQ(r.err, "\r\nError in PLAVEN    Error number 3070\r\n") << shown;
      EXPECT_EQ(r.out, "") << shown;
    }
  }
}

TEST(Frame, BreakDuringTheScanEndsWithItsMessageAndWholeRecords) {
  // A deep scan inside the main cardioid: every point runs all 32767
  // passes, over 2 * 10^12 in all, so the run is still scanning when the
  // break comes, however fast the machine; the break comes once the first
  // records are in the file. SIGTERM and SIGHUP, the ways the system asks
  // a job to end, are the break key too.
  Params p;
  p.nx = 8192;
  p.ny = 8192;
  p.max = 32767;
  p.xmin = "-0.5";
  p.xmax = "0.1";
  p.ymin = "-0.3";
  p.ymax = "0.3";
  const std::string lines = ConsoleLines({kBanner, "NX,NY=       8192        8192",
                                          "MAX=      32767", "RMAX=      4.00000000",
                                          "XMIN/MAX=     -0.50000000       0.10000000",
                                          "YMIN/MAX=     -0.30000001       0.30000001",
                                          "NST=          3", "readsteps.........NST=          3",
                                          kWriting});
  const testing_support::RunEvent first_records{.text = kWriting, .size = 72};
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    ScratchDir dir;
    WriteGrid(dir, p);
    RunResult r = RunJob(dir, {.signal_at = first_records, .signal_number = signal_number});
    EXPECT_TRUE(r.signalled) << "signal " << signal_number;
    EXPECT_EQ(r.status, 254) << "signal " << signal_number;
    EXPECT_EQ(r.err, kBreakMessage)
        << "signal " << signal_number;
    EXPECT_EQ(r.out, lines + "\r\n") << "signal " << signal_number;
    const std::string bin = dir.read("PLAVEN.BIN");
    EXPECT_EQ(bin.size() % 72, 0u) << "signal " << signal_number;
    EXPECT_GE(bin.size(), 72u) << "signal " << signal_number;
    EXPECT_LT(bin.size(), 72u * 8192 * 8192 / 32) << "signal " << signal_number;
  }
}

TEST(Frame, StandardOutputToAFileLeavesTheReportOnStandardError) {
  ScratchDir dir;
  dir.write("PLAVEN.INP", CrLfFile({"        64"}));
  const std::string out_path = dir.file("console.txt");
  RunResult r = RunJob(dir, {.stdout_path = out_path});
  EXPECT_EQ(r.err, Report(36, "PLAVEN  ", -1));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(dir.read("console.txt"), ConsoleLines({kBanner}) + "\r\n");
}

}  // namespace
}  // namespace e2e
