// Parameter intake and step table end to end: what each input file makes
// of the console, the report and the exit status.
#include <sys/stat.h>

#include "e2e.h"

namespace e2e {
namespace {

// The expected console from the banner on, with the lines of `middle` after it in their order.
std::vector<std::string> EchoOf(const std::vector<std::string>& middle) {
  std::vector<std::string> lines = {kBanner};
  lines.insert(lines.end(), middle.begin(), middle.end());
  return lines;
}

TEST(Intake, ASecondLineWithALetterAfterABlankFailsStatement36) {
  ScratchDir dir;
  dir.write("PLAVEN.INP", CrLfFile({"        32", " x2"}));
  RunResult r = RunJob(dir);
  EXPECT_EQ(r.out, ConsoleLines({kBanner}) + "\r\n");
  EXPECT_EQ(r.err, Report(36, "PLAVEN  ", 2514));
  EXPECT_EQ(r.status, 255);
}

// The echo shows NY as 2, so the letter was passed over. The -1 at statement 42 is the end of the
// file: there is no third line for MAX.
TEST(Intake, DigitsFollowedByALetterAreNoFailure) {
  ScratchDir dir;
  dir.write("PLAVEN.INP", CrLfFile({"        32", "2x"}));
  RunResult r = RunJob(dir);
  EXPECT_EQ(r.out, ConsoleLines({kBanner, "NX,NY=         32           2"}) + "\r\n");
  EXPECT_EQ(r.err, Report(42, "PLAVEN  ", -1));
}

TEST(Intake, EightLinesEndWithTheReportForStatement56) {
  ScratchDir dir;
  std::string nine = ParameterFile(Params{});
  // The file ends in a line end at size - 2. Searching back from size - 3 passes over it and finds
  // the end of line eight; the + 2 keeps that line end in the cut file.
  std::string eight = nine.substr(0, nine.rfind("\r\n", nine.size() - 3) + 2);
  dir.write("PLAVEN.INP", eight);
  RunResult r = RunJob(dir);
  EXPECT_EQ(r.out, ConsoleLines(Prefix(WorkedGridConsole(), 6)) + "\r\n");
  EXPECT_EQ(r.err, Report(56, "PLAVEN  ", -1));
  EXPECT_EQ(r.status, 255);
}

TEST(Intake, AnEmptyLineSixShiftsTheFreeFormValues) {
  ScratchDir dir;
  // XMAX's read passes over the empty line and takes 1.1 from line 7; YMIN
  // then takes line 8, and YMAX line 9 under (F20.10): 3 gives the float nearest 3E-10.
  dir.write("PLAVEN.INP", CrLfFile({"        32", "         2", "        20", "4.0", "-2.0",
                                     "", "1.1", "0.25", "3", "         3"}));
  RunResult r = RunJob(dir);
  const std::string echo = ConsoleLines(EchoOf(
      {"NX,NY=         32           2", "MAX=         20", "RMAX=      4.00000000",
       "XMIN/MAX=     -2.00000000       1.10000002", "YMIN/MAX=      0.25000000   2.99999997E-10",
       "NST=          3"}));
  // Only the start is compared: NST is 3 but the directory has no ZIRKO.DAT, so the run does not
  // end normally after this echo.
  EXPECT_TRUE(r.out.starts_with(echo)) << r.out;
}

TEST(Intake, ALoneCommaOnLineSixKeepsXmaxAtZero) {
  ScratchDir dir;
  dir.write("PLAVEN.INP", CrLfFile({"        32", "         2", "        20", "4.0", "-2.0",
                                     ",", "0.0", "0.0", "         3"}));
  dir.write("ZIRKO.DAT", CrLfFile({"2.0", "1.0", "0.5"}));
  RunResult r = RunJob(dir);
  EXPECT_NE(r.out.find("\r\nXMIN/MAX=     -2.00000000   0.00000000E-01\r\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 1);
}

// 30 * 30 is 900, which leaves 4 over 28 records of 32 values. This stop exits with status 1, as a
// normal end does, so the message tells them apart.
TEST(Intake, AGridOf30By30StopsAfterItsEcho) {
  ScratchDir dir;
  Params p;
  p.nx = 30;
  p.ny = 30;
  dir.write("PLAVEN.INP", ParameterFile(p));
  RunResult r = RunJob(dir);
  EXPECT_EQ(r.out, ConsoleLines({kBanner, "NX,NY=         30          30"}) + "\r\n");
  EXPECT_EQ(r.err, StopMessage("nx*ny mod nv >0 !!!???"));
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(dir.exists("PLAVEN.BIN"));
}

// 65536 * 65536 is 2^32 and 65536 * 32768 is 2^31: both are multiples of 32, yet both are refused,
// being above the signed 32-bit range. A product wrapped to 32 bits would pass as 0 or -2^31. The
// true -2^31 of 65536 * -32768 fits and passes.
TEST(Intake, GridSizeCheckFormsTheProductExactly) {
  struct Case {
    int nx, ny;
    bool passes;
  };
  const Case cases[] = {
      {0, 7, true},          {-32, 1, true},        {-1, 32, true},   {65536, 65536, false},
      {65536, 32768, false}, {65536, -32768, true},  {2, 16, true},    {1, 31, false},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    Params p;
    p.nx = c.nx;
    p.ny = c.ny;
    // Without thresholds the missing ZIRKO.DAT does not stop a grid that passes.
    p.nst = 0;
    dir.write("PLAVEN.INP", ParameterFile(p));
    RunResult r = RunJob(dir);
    // Only this message counts as a refusal; how a zero or negative grid ends otherwise is left
    // open.
    const bool stopped = r.err == StopMessage("nx*ny mod nv >0 !!!???");
    EXPECT_EQ(!stopped, c.passes) << c.nx << " x " << c.ny << ": " << r.err;
  }
}

TEST(Intake, TooFewThresholdLinesFailInTheLoaderWithItsTrace) {
  ScratchDir dir;
  dir.write("PLAVEN.INP", ParameterFile(Params{}));
  dir.write("ZIRKO.DAT", CrLfFile({"2.0", "1.0"}));
  RunResult r = RunJob(dir);
  // Eight lines reach the loader's own NST line; the line about writing comes only after the table
  // is read.
  EXPECT_EQ(r.out, ConsoleLines(Prefix(WorkedGridConsole(), 8)) + "\r\n");
  EXPECT_EQ(r.err, "\r\nError at line 177 in RDSTEPS   Error number -1\r\n"
                   "Called at PLAVEN   + 0x002FE\r\n");
  EXPECT_EQ(r.status, 255);
}

// With NST at 0 no threshold is read, so the empty new file never meets its end. With NST at 3 the
// same file would give -1 at statement 177.
TEST(Intake, AMissingThresholdFileWithNoThresholdsIsCreatedAndTheJobGoesOn) {
  ScratchDir dir;
  Params p;
  p.nst = 0;
  dir.write("PLAVEN.INP", ParameterFile(p));
  RunResult r = RunJob(dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kNormalStop);
  EXPECT_TRUE(dir.exists("ZIRKO.DAT"));
  EXPECT_EQ(dir.read("ZIRKO.DAT"), "");
}

TEST(Intake, UnixLineEndsFailWith3023) {
  ScratchDir dir;
  dir.write("PLAVEN.INP", "        32\n         2\n        20\n");
  RunResult r = RunJob(dir);
  EXPECT_EQ(r.out, ConsoleLines({kBanner}) + "\r\n");
  EXPECT_EQ(r.err, Report(35, "PLAVEN  ", 3023));
  EXPECT_EQ(r.status, 255);
}

TEST(Intake, ALineLongerThanTheRecordLengthOptionFailsWith3024) {
  ScratchDir dir;
  // 10 characters and 95 blanks make 105, over the 100 set by /R.
  dir.write("PLAVEN.INP", CrLfFile({"        32" + std::string(95, ' ')}));
  RunResult r = RunJob(dir, {.args = {"/R", "100"}});
  EXPECT_EQ(r.err, Report(35, "PLAVEN  ", 3024));
  EXPECT_EQ(r.status, 255);
  // The same line is read under the default length.
  RunResult d = RunJob(dir);
  // Error -1 at statement 36 shows that statement 35 took the long line and only the second line
  // is missing.
  EXPECT_EQ(d.err, Report(36, "PLAVEN  ", -1));
}

TEST(Intake, AReadOnlyParameterFileFailsTheFirstReadWith3012) {
  if (!testing_support::CanRunUnprivileged()) GTEST_SKIP() << "needs root to drop privileges";
  ScratchDir dir;
  WriteWorkedGrid(dir);
  ::chmod(dir.file("PLAVEN.INP").c_str(), 0444);
  RunResult r = RunJob(dir, {.unprivileged = true});
  // The banner is out, so opening the file succeeded; the failure waits for the first read.
  EXPECT_EQ(r.out, ConsoleLines({kBanner}) + "\r\n");
  EXPECT_EQ(r.err, Report(35, "PLAVEN  ", 3012));
  EXPECT_EQ(r.status, 255);
}

TEST(Intake, AFileNamedInAnotherCaseIsFoundAndAVariableRedirectsIt) {
  ScratchDir dir;
  dir.write("plaven.inp", ParameterFile(Params{}));
  dir.write("thresholds.txt", CrLfFile({"2.0", "1.0", "0.5"}));
  // The variable's name is in lower case and its value starts with two blanks; both are accepted.
  RunResult r = RunJob(dir, {.env = {{"zirko.dat", "  " + dir.file("thresholds.txt")}}});
  EXPECT_EQ(r.status, 1) << r.err;
  // Neither default name was created: the thresholds came from the redirected path, the parameters
  // from the lower-case file.
  EXPECT_FALSE(dir.exists("ZIRKO.DAT"));
  EXPECT_FALSE(dir.exists("PLAVEN.INP"));
}

}  // namespace
}  // namespace e2e
