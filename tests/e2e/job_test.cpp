// The complete job end to end: the result file byte for byte, the summary
// and the exit status.
#include <cmath>
#include <sys/resource.h>
#include <sys/stat.h>

#include "e2e.h"
#include "reference_scan.h"

namespace e2e {
namespace {

// The values of a result file, checking every record's framing.
std::vector<std::int16_t> Values(const std::string& bin) {
  // Each record is 72 bytes: a 4-byte marker, 32 values of 2 bytes, and the marker again. The
  // checks here don't stop the function: a trailing piece shorter than 72 bytes fails this one and
  // is then left out of the values.
  EXPECT_EQ(bin.size() % 72, 0u);
  std::vector<std::int16_t> values;
  for (std::size_t at = 0; at + 72 <= bin.size(); at += 72) {
    // The explicit length 4 keeps the three zero bytes, where the string would otherwise end after
    // the first character. 0x48 is 72, so the marker counts the whole record, both markers
    // included.
    EXPECT_EQ(bin.substr(at, 4), std::string("\x48\0\0\0", 4));
    EXPECT_EQ(bin.substr(at + 68, 4), std::string("\x48\0\0\0", 4));
    for (std::size_t k = 0; k < 32; ++k) {
      // The bytes go through an unsigned type because a signed char would spread its sign bit over
      // the high byte. The value -3 is stored as FD FF, becomes 0xFFFD and narrows back to -3.
      const auto lo = static_cast<std::uint8_t>(bin[at + 4 + 2 * k]);
      const auto hi = static_cast<std::uint8_t>(bin[at + 5 + 2 * k]);
      values.push_back(static_cast<std::int16_t>(lo | (hi << 8)));
    }
  }
  return values;
}

// Returns the line without its line ends, or an empty string when there is none. The search
// includes the CR LF before the line, so a summary at the very start of the output isn't found.
std::string SummaryLine(const std::string& out) {
  std::size_t at = out.find("\r\nMINR,MAXR=");
  if (at == std::string::npos) return "";
  return out.substr(at + 2, out.find("\r\n", at + 2) - at - 2);
}

// Runs a grid and compares it with the independent evaluation.
void ExpectMatchesReference(const reference::Grid& g, const Params& p,
                            const std::vector<std::string>& thresholds) {
  ScratchDir dir;
  dir.write("PLAVEN.INP", ParameterFile(p));
  dir.write("ZIRKO.DAT", CrLfFile(thresholds));
  RunResult r = RunJob(dir);
  // A failure here leaves only this helper; the calling test goes on after the call. Nothing
  // checks that g, p and the thresholds describe the same grid, so a caller must keep them in
  // step.
  ASSERT_EQ(r.status, 1) << r.err;
  reference::Result want = reference::Evaluate(g);
  EXPECT_EQ(Values(dir.read("PLAVEN.BIN")), want.values);
}

TEST(Job, TheWorkedGridGivesItsTwoRecords) {
  ScratchDir dir;
  WriteWorkedGrid(dir);
  RunResult r = RunJob(dir);
  EXPECT_EQ(r.out, ConsoleLines(WorkedGridConsole()) + "\r\n");
  EXPECT_EQ(r.err, kNormalStop);
  EXPECT_EQ(r.status, 1);
  const std::string record = Record(WorkedGridRow());
  EXPECT_EQ(dir.read("PLAVEN.BIN"), record + record);
}

TEST(Job, RecordsCrossRowBoundaries) {
  ScratchDir dir;
  Params p;
  // 48 columns by 2 rows are 96 values, three records of 32, so the row ends in the middle of the
  // second record.
  p.nx = 48;
  p.ny = 2;
  p.ymax = "0.5";
  WriteGrid(dir, p);
  ASSERT_EQ(RunJob(dir).status, 1);
  reference::Grid g{48, 2, 20, 4.0f, -2.0f, 1.1f, 0.0f, 0.5f, {2.0f, 1.0f, 0.5f}};
  std::vector<std::int16_t> want = reference::Evaluate(g).values;
  std::vector<std::int16_t> got = Values(dir.read("PLAVEN.BIN"));
  ASSERT_EQ(got.size(), 96u);
  EXPECT_EQ(got, want);
  // The second record: columns 32 to 47 of row 0, then 0 to 15 of row 1.
  EXPECT_NE(std::vector<std::int16_t>(want.begin() + 32, want.begin() + 48),
            std::vector<std::int16_t>(want.begin() + 48, want.begin() + 64));
}

TEST(Job, AnEmptyGridWritesNoRecord) {
  for (bool existing : {false, true}) {
    ScratchDir dir;
    Params p;
    p.nx = 0;
    WriteGrid(dir, p);
    // With no point there is no record write, and old contents must survive: opening the file
    // alone doesn't cut it.
    if (existing) dir.write("PLAVEN.BIN", "old contents");
    RunResult r = RunJob(dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(SummaryLine(r.out), "MINR,MAXR=      4.00000000   0.00000000E-01");
    EXPECT_TRUE(dir.exists("PLAVEN.BIN"));
    EXPECT_EQ(dir.read("PLAVEN.BIN"), existing ? "old contents" : "");
  }
}

TEST(Job, ASingleRowOrColumnIsNotANumberAndEveryPointGetsMinusNst) {
  // With NX or NY of 1 the spacing is divided by 0, so the positions along
  // it are not numbers: every point stays bounded and leaves MINR and MAXR.
  struct Case {
    int nx, ny;
  };
  // Both grids have a multiple of 32 points (two records and one), so every value reaches the file
  // in a full record.
  for (Case c : {Case{64, 1}, Case{1, 32}}) {
    ScratchDir dir;
    Params p;
    p.nx = c.nx;
    p.ny = c.ny;
    p.ymin = "-1.0";
    p.ymax = "1.0";
    WriteGrid(dir, p);
    RunResult r = RunJob(dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Values(dir.read("PLAVEN.BIN")),
              std::vector<std::int16_t>(static_cast<std::size_t>(c.nx * c.ny), -3));
    EXPECT_EQ(SummaryLine(r.out), "MINR,MAXR=      4.00000000   0.00000000E-01");
  }
}

TEST(Job, PassCountIsTheLowSixteenBitsOfMax) {
  struct Case {
    int max;
    bool no_pass;  // every point bounded with R = 0
  };
  // 65537 is 0x10001, whose low half is 1: one pass. 40000 doesn't fit a signed 16-bit number and
  // becomes 40000 - 65536 = -25536, which gives no pass, just as 0 and -5 do.
  for (Case c : {Case{65537, false}, Case{40000, true}, Case{0, true}, Case{-5, true}}) {
    reference::Grid g{32, 2, c.max, 4.0f, -2.0f, 1.1f, 0.0f, 0.0f, {2.0f, 1.0f, 0.5f}};
    Params p;
    p.max = c.max;
    ScratchDir dir;
    WriteGrid(dir, p);
    RunResult r = RunJob(dir);
    ASSERT_EQ(r.status, 1);
    std::vector<std::int16_t> got = Values(dir.read("PLAVEN.BIN"));
    EXPECT_EQ(got, reference::Evaluate(g).values) << "MAX " << c.max;
    if (c.no_pass) {
      EXPECT_EQ(got, std::vector<std::int16_t>(64, -3)) << "MAX " << c.max;
      // Here MINR falls to 0, because bounded points with R = 0 do count, unlike those in the test
      // above, whose R is not a number and leaves MINR at 4.
      EXPECT_EQ(SummaryLine(r.out), "MINR,MAXR=  0.00000000E-01   0.00000000E-01");
    } else {
      // One pass: R = |c|^2, so c = -2 (R = 4) has class 1, c = 1.1 class 2.
      EXPECT_EQ(got[0], -1);
      // 1.1 squared is 1.21, below the first threshold 2.0 but above the second, 1.0. A bounded
      // point's class is written negated; index 31 is the last column of row 0.
      EXPECT_EQ(got[31], -2);
    }
  }
}

TEST(Job, ZeroAndNegativeNstGiveBoundedPointsZeroOrMinusNst) {
  for (int nst : {0, -5}) {
    ScratchDir dir;
    Params p;
    p.nst = nst;
    // No ZIRKO.DAT is written here: with NST at 0 or below the run must end normally without it.
    dir.write("PLAVEN.INP", ParameterFile(p));
    RunResult r = RunJob(dir);
    ASSERT_EQ(r.status, 1) << r.err;
    std::vector<std::int16_t> row = Values(dir.read("PLAVEN.BIN"));
    std::vector<int> want = WorkedGridRow();
    for (int& v : want) {
      // Negative entries are the bounded points: they become 0 for NST 0 and +5 for NST -5. The
      // escaped points keep their values.
      if (v < 0) v = -nst;
    }
    EXPECT_EQ(dir.read("PLAVEN.BIN"), Record(want) + Record(want)) << "NST " << nst;
  }
}

TEST(Job, APointWhoseIterateOverflowsEscapesInThatPass) {
  // c = 1E19: |c|^2 stays below RMAX, so pass 1 goes on; in pass 2 the
  // stored 32-bit X2 of z = 1E38 is an infinity, and so is Rt.
  reference::Grid g{32, 2, 20, 3.0e38f, 1.0e19f, 1.0e19f, 0.0f, 0.0f, {2.0f, 1.0f, 0.5f}};
  Params p;
  p.rmax = "3.0E38";
  p.xmin = "1.0E19";
  // Equal limits make the column spacing 0, so all 32 columns have the same c.
  p.xmax = "1.0E19";
  ScratchDir dir;
  WriteGrid(dir, p);
  ASSERT_EQ(RunJob(dir).status, 1);
  std::vector<std::int16_t> got = Values(dir.read("PLAVEN.BIN"));
  EXPECT_EQ(got, reference::Evaluate(g).values);
  // A positive value is the pass in which the point escaped.
  EXPECT_EQ(got[0], 2);
}

TEST(Job, AnExistingLongerResultFileIsCutToTheNewRecords) {
  ScratchDir dir;
  WriteWorkedGrid(dir);
  dir.write("PLAVEN.BIN", std::string(1000, 'x'));
  ASSERT_EQ(RunJob(dir).status, 1);
  // Two records of 72 bytes remain; the rest of the 1000 old bytes is gone.
  EXPECT_EQ(dir.read("PLAVEN.BIN").size(), 144u);
}

TEST(Job, AReadOnlyResultFileFailsTheFirstRecordAndStaysUnchanged) {
  if (!testing_support::CanRunUnprivileged()) GTEST_SKIP() << "needs root to drop privileges";
  ScratchDir dir;
  WriteWorkedGrid(dir);
  dir.write("PLAVEN.BIN", "old");
  ::chmod(dir.file("PLAVEN.BIN").c_str(), 0444);
  ::chmod(dir.file("ZIRKO.DAT").c_str(), 0666);
  ::chmod(dir.file("PLAVEN.INP").c_str(), 0666);
  // Root ignores permission bits, so the job must run as another user for mode 0444 to count. The
  // inputs are opened up to 0666 so that only the result file refuses.
  RunResult r = RunJob(dir, {.unprivileged = true});
  EXPECT_EQ(r.out, ConsoleLines(Prefix(WorkedGridConsole(), 9)) + "\r\n");
  EXPECT_EQ(r.err, Report(143, "PLAVEN  ", 3012));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(dir.read("PLAVEN.BIN"), "old");
}

TEST(Job, AFullDiskFailsTheRecordWrite) {
  ScratchDir dir;
  WriteWorkedGrid(dir);
  // The variable sends the result file to /dev/full, a device on which every write fails for lack
  // of space.
  RunResult r = RunJob(dir, {.env = {{"PLAVEN.BIN", "/dev/full"}}});
  EXPECT_EQ(r.err, Report(143, "PLAVEN  ", 3085));
  EXPECT_EQ(r.status, 255);
}

TEST(Job, ARecordLengthBelowTheRecordsDataFailsTheFirstRecordWith3050) {
  // A record's data is 32 values of 2 bytes, 64 bytes, so 63 is one short and 64 just fits.
  for (const char* length : {"63", "64"}) {
    ScratchDir dir;
    WriteWorkedGrid(dir);
    RunResult r = RunJob(dir, {.args = {"/R", length}});
    const bool fits = std::string(length) == "64";
    EXPECT_EQ(r.err, fits ? kNormalStop : Report(143, "PLAVEN  ", 3050)) << length;
    EXPECT_EQ(dir.read("PLAVEN.BIN").size(), fits ? 144u : 0u) << length;
  }
}

TEST(Job, AnUncreatableResultFileStopsAfterTheWritingLine) {
  if (!testing_support::CanRunUnprivileged()) GTEST_SKIP() << "needs root to drop privileges";
  ScratchDir dir;
  WriteWorkedGrid(dir);
  ::chmod(dir.file("ZIRKO.DAT").c_str(), 0666);
  ::chmod(dir.file("PLAVEN.INP").c_str(), 0666);
  ::chmod(dir.path().c_str(), 0755);
  // The inputs are readable, but mode 0755 lets only the directory's owner create files in it.
  // Unlike the read-only file above, this fails at the open, with the job's own stop message and
  // status 1 instead of a numbered report and 255.
  RunResult r = RunJob(dir, {.unprivileged = true});
  EXPECT_EQ(r.out, ConsoleLines(Prefix(WorkedGridConsole(), 9)) + "\r\n");
  EXPECT_EQ(r.err, StopMessage("error opening outfile plaven.bin"));
  EXPECT_EQ(r.status, 1);
}

TEST(Job, WorkerThreadsTheSystemDoesNotGiveLeaveTheScanToTheOthers) {
  // A process limit of an unprivileged user: no thread at all beside the
  // calling one (limit 1), or two of the eight asked for (limit 3). The run
  // is the same as one with all its threads.
  if (!testing_support::CanRunUnprivileged()) GTEST_SKIP() << "needs root to drop privileges";
  const Params p = Rectangle(256, 256, 500, "-2.0", "0.5", "-1.25", "1.25");
  ScratchDir reference;
  WriteGrid(reference, p);
  const RunResult want = RunJob(reference, {.env = {{"PLAVEN_THREADS", "8"}}});
  ASSERT_EQ(want.status, 1);
  for (long limit : {1L, 3L}) {
    ScratchDir dir;
    WriteGrid(dir, p);
    ::chmod(dir.file("PLAVEN.INP").c_str(), 0666);
    ::chmod(dir.file("ZIRKO.DAT").c_str(), 0666);
    // Linux doesn't hold root to RLIMIT_NPROC, so the limit only works together with the
    // unprivileged user.
    const RunResult got = RunJob(dir, {.env = {{"PLAVEN_THREADS", "8"}},
                                       .unprivileged = true,
                                       .limits = {{RLIMIT_NPROC, limit}}});
    EXPECT_EQ(got.status, 1) << "process limit " << limit << ": " << got.err;
    EXPECT_EQ(got.out, want.out) << "process limit " << limit;
    EXPECT_EQ(got.err, want.err) << "process limit " << limit;
    // Compared as a bool so that a mismatch doesn't print two binary files of 147456 bytes each.
    EXPECT_TRUE(dir.read("PLAVEN.BIN") == reference.read("PLAVEN.BIN")) << "process limit " << limit;
  }
}

TEST(Job, AVariableNamedLikeTheResultFileRedirectsIt) {
  ScratchDir dir, elsewhere;
  WriteWorkedGrid(dir);
  // The name is in lower case here and in upper case in the full-disk test; both must redirect the
  // file.
  RunResult r = RunJob(dir, {.env = {{"plaven.bin", elsewhere.file("out.bin")}}});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(dir.exists("PLAVEN.BIN"));
  EXPECT_EQ(elsewhere.read("out.bin").size(), 144u);
  EXPECT_NE(r.out.find(kWriting), std::string::npos);
}

TEST(Job, ALargerGridMatchesTheIndependentEvaluationValueByValue) {
  reference::Grid g{96, 64, 200, 4.0f, -2.1f, 0.7f, -1.2f, 1.2f,
                    {3.0f, 1.0f, 0.5f, 0.25f, 0.1f, 0.05f, 0.01f}};
  Params p;
  p.nx = 96;
  p.ny = 64;
  p.max = 200;
  p.xmin = "-2.1";
  p.xmax = "0.7";
  p.ymin = "-1.2";
  p.ymax = "1.2";
  // NST must equal the number of thresholds in g and in the list below. The grid's 6144 points
  // fill 192 records exactly.
  p.nst = 7;
  ExpectMatchesReference(g, p, {"3.0", "1.0", "0.5", "0.25", "0.1", "0.05", "0.01"});
}

}  // namespace
}  // namespace e2e
