// plaven-inp through its binary: the files it writes read back by the job
// give the values it printed, --check on files that would surprise, and
// files it must not replace.
#include <gtest/gtest.h>

#include <sstream>

#include "io/io.h"
#include "job_run.h"

namespace {

using testing_support::CrLfFile;
using testing_support::ParameterFile;
using testing_support::Params;
using testing_support::RunJob;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScratchDir;

// Starts the tool with the launcher used for the job, so its status, out and err come back in the
// same RunResult, and the files it leaves in dir are there for a later RunJob(dir).
RunResult RunInp(const ScratchDir& dir, std::vector<std::string> args) {
  return RunJob(dir, {.args = std::move(args), .program = PLAVEN_INP_BINARY});
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The lines of a CR LF file; fails the test on a line without CR LF.
std::vector<std::string> CrLfLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(bytes.substr(start, end - start));
  }
  // start now stands just past the last CR LF, so anything left over fails: "2.0\r\n1" leaves
  // start at 5 with a size of 6. An empty file passes and gives no lines.
  EXPECT_EQ(start, bytes.size()) << "a line without CR LF";
  return lines;
}

// The job's console lines, without their CR LF.
std::vector<std::string> ConsoleLinesOf(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blank lines are dropped, so an index into the result counts only lines with text.
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Reads a ZIRKO.DAT line with the io library's field conversion and formats the 32-bit value
// again, so a threshold is compared as the value held and not as the text written. The 10 implied
// decimals matter only for a text without a point.
std::string ThresholdImage(const std::string& line) {
  float value = 0.0f;
  EXPECT_EQ(io::ConvertRealField(reinterpret_cast<const std::uint8_t*>(line.data()), line.size(),
                                 10, 0, io::BlankMode::Null, &value),
            0);
  char image[io::kRealItemWidth];
  io::FormatReal32(value, image);
  // The length is given because the image is a fixed-width field; its leading blanks are cut off
  // next, as the words taken from the listing have none.
  std::string text(image, sizeof image);
  return text.substr(text.find_first_not_of(' '));
}

// The values after "Thresholds:", over as many lines as they take.
std::vector<std::string> PrintedThresholds(const std::string& out) {
  std::vector<std::string> values;
  const std::size_t at = out.find("Thresholds:");
  if (at == std::string::npos) return values;
  // 11 is the length of "Thresholds:". The values end where "pixel step" begins; if that is
  // absent, the count is so large that substr runs to the end of the text.
  std::istringstream in(out.substr(at + 11, out.find("pixel step", at) - at - 11));
  for (std::string value; in >> value;) values.push_back(value);
  return values;
}

TEST(InpTool, TheJobReadsBackTheValuesItPrinted) {
  const std::vector<std::vector<std::string>> requests = {
      {"--size", "64x48"},
      {"--size=32x2", "--rect", "-2,1.1,0,0", "--max", "20", "--steps", "2,1,0.5"},
      {"--size", "96x64", "--center", "-0.743643887,0.131825904", "--width", "1e-4", "--max",
       "3000", "--nst", "5"},
      {"--size", "64x1", "--rect=-1.5,0.5,0.25,0.25", "--rmax", "1000", "--nst", "1"},
      {"--size", "32x32", "--center", "+1e3,-2e-3", "--width", "0.1", "--max", "70000",
       "--nst", "0", "--force"},
  };
  for (const std::vector<std::string>& request : requests) {
    std::string shown;
    for (const std::string& word : request) shown += word + " ";
    // A fresh directory for each request, because the tool refuses to replace files left by the
    // one before unless it is given --force.
    ScratchDir dir;
    const RunResult inp = RunInp(dir, request);
    ASSERT_EQ(inp.status, 0) << shown << inp.err;

    // Every line CR LF, each value in its field, every real with a point.
    const std::vector<std::string> lines = CrLfLines(dir.read("PLAVEN.INP"));
    ASSERT_EQ(lines.size(), 9u) << shown;
    // Field widths of the nine lines in order: NX, NY and MAX, then RMAX with 18, the four corner
    // values with 20, and NST. A longer line would not fit the field it is read from.
    const std::size_t widths[] = {10, 10, 10, 18, 20, 20, 20, 20, 10};
    for (std::size_t k = 0; k < lines.size(); ++k) {
      EXPECT_LE(lines[k].size(), widths[k]) << shown << "line " << k + 1;
      const bool real = k >= 3 && k <= 7;
      EXPECT_EQ(lines[k].find('.') != std::string::npos, real) << shown << "line " << k + 1;
    }

    const RunResult job = RunJob(dir);
    // The job is expected to end with 1 here, where the tool ends with 0.
    ASSERT_EQ(job.status, 1) << shown << job.err;
    const std::vector<std::string> echo = ConsoleLinesOf(job.out);
    ASSERT_GE(echo.size(), 8u) << shown;
    for (std::size_t k = 1; k <= 7; ++k) {
      EXPECT_TRUE(Contains(inp.out, "  " + echo[k] + "\n")) << shown << "no \"" << echo[k]
                                                              << "\" in\n" << inp.out;
    }
    std::vector<std::string> thresholds;
    for (const std::string& line : CrLfLines(dir.read("ZIRKO.DAT"))) {
      EXPECT_NE(line.find('.'), std::string::npos) << shown;
      thresholds.push_back(ThresholdImage(line));
    }
    // Both sides are now texts of 32-bit values in file order, so a missing, extra or swapped
    // threshold fails too. An output without the heading gives an empty list, equal to that of a
    // ZIRKO.DAT without lines.
    EXPECT_EQ(PrintedThresholds(inp.out), thresholds) << shown << inp.out;
  }
}

TEST(InpTool, TheWorkedGridItWritesGivesTheWorkedGridsRecords) {
  ScratchDir written, by_hand;
  ASSERT_EQ(RunInp(written, {"--size", "32x2", "--rect", "-2,1.1,0,0", "--max", "20",
                             "--steps", "2,1,0.5"})
                .status,
            0);
  by_hand.write("PLAVEN.INP", ParameterFile(Params{}));
  by_hand.write("ZIRKO.DAT", CrLfFile({"2.0", "1.0", "0.5"}));
  // The two jobs' results are compared, not their input files, so the tool may spell a value
  // differently from the file made by hand as long as the job gets the same number from it.
  const RunResult a = RunJob(written), b = RunJob(by_hand);
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(written.read("PLAVEN.BIN"), by_hand.read("PLAVEN.BIN"));
}

TEST(InpTool, CheckShowsWhatTheJobWouldMakeOfItsFiles) {
  struct Case {
    const char* what;
    std::string parameters;  // empty: no PLAVEN.INP
    std::string steps;       // empty: no ZIRKO.DAT
    int status;
    std::vector<std::string> said;  // on standard error, or in the listing
  };
  // Each Params below spoils one thing in the default grid. An RMAX of "4" is scaled by 9 implied
  // decimals, an empty XMAX line is passed over so that later values move up, and 30 by 30 gives
  // 900 points, which is 28 times 32 and 4 over. The sizes offered instead, 30x32 and 32x30, both
  // give 960, or 30 times 32.
  const std::string steps = CrLfFile({"2.0", "1.0", "0.5"});
  Params four;
  four.rmax = "4";
  Params shifted;
  shifted.xmax = "";
  Params wraps;
  wraps.max = 50000;
  Params uneven;
  uneven.nx = 30;
  uneven.ny = 30;
  const Case cases[] = {
      {"files as they should be", ParameterFile(Params{}), steps, 0, {"RMAX = 4.00000000"}},
      {"4 in line 4", ParameterFile(four), steps, 1,
       {"\"4\" has no decimal point, so the job reads it with 9 implied decimals as "
        "3.99999989E-09; write 4.0"}},
      {"Unix line ends", "        32\n         2\n", steps, 1,
       {"Unix line ends", "error 3023", "sed -i"}},
      {"no PLAVEN.INP", "", steps, 1, {"PLAVEN.INP is missing", "PLAVEN.INP: missing"}},
      {"no ZIRKO.DAT", ParameterFile(Params{}), "", 1, {"ZIRKO.DAT is missing"}},
      {"an empty line 6", ParameterFile(shifted), steps, 1,
       {"line 6 holds no value, so the job takes XMAX from line 7",
        "holds no value: passed over"}},
      {"MAX 50000", ParameterFile(wraps), steps, 1, {"MAX 50000 is used as a 16-bit pass count"}},
      {"30 by 30", ParameterFile(uneven), steps, 1, {"not a multiple of 32", "30x32 and 32x30"}},
      {"a file that ends early", CrLfFile({"        32", "         2"}), steps, 1,
       {"line 3 (MAX): error -1", "MAX: error -1, the job ends"}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    if (!c.parameters.empty()) dir.write("PLAVEN.INP", c.parameters);
    if (!c.steps.empty()) dir.write("ZIRKO.DAT", c.steps);
    const RunResult r = RunInp(dir, {"--check"});
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
    // The two streams are joined because some expected texts are warnings on standard error and
    // others are notes in the listing.
    for (const std::string& part : c.said) {
      EXPECT_TRUE(Contains(r.out + r.err, part)) << c.what << ": no \"" << part << "\" in\n"
                                                 << r.out << r.err;
    }
    // Status 0 also means silence on standard error; with any warning the status is 1.
    if (c.status == 0) {
      EXPECT_EQ(r.err, "") << c.what;
    }
    // Nothing is created or changed.
    EXPECT_EQ(dir.exists("PLAVEN.INP"), !c.parameters.empty()) << c.what;
    EXPECT_EQ(dir.exists("ZIRKO.DAT"), !c.steps.empty()) << c.what;
    if (!c.parameters.empty()) {
      EXPECT_EQ(dir.read("PLAVEN.INP"), c.parameters) << c.what;
    }
  }
}

TEST(InpTool, ExistingFilesAreReplacedOnlyWithForce) {
  // One existing file of the two is enough to stop the tool, and a name in lower case counts as
  // the same file. With --force that very file must change, not a second one in upper case beside
  // it.
  for (const char* existing : {"PLAVEN.INP", "zirko.dat"}) {
    ScratchDir dir;
    dir.write(existing, "mine\r\n");
    const RunResult refused = RunInp(dir, {"--size", "64x48"});
    EXPECT_EQ(refused.status, 1) << existing;
    EXPECT_TRUE(Contains(refused.err, "exists; give --force")) << refused.err;
    EXPECT_EQ(dir.read(existing), "mine\r\n");
    EXPECT_EQ(RunInp(dir, {"--size", "64x48", "--force"}).status, 0) << existing;
    EXPECT_NE(dir.read(existing), "mine\r\n") << existing;
  }
}

TEST(InpTool, AWrongCommandLineIsStatus2AndBadValuesStatus1) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Status 2 is for a command line that cannot be understood or whose options exclude each other,
  // such as --steps with --nst. Status 1 is for a well-formed value that cannot be used: 1e39 is
  // above the largest 32-bit real, about 3.4e38, and 400 steps of the ladder divide by 2 to the
  // power 200, far below the smallest one.
  const Case cases[] = {
      {{"--bogus"}, 2},
      {{"--size", "640"}, 2},
      {{"--size"}, 2},
      {{"--check", "--size", "64x48"}, 2},
      {{"--rect", "0,1,0,1", "--width", "2"}, 2},
      {{"--steps", "2,1", "--nst", "4"}, 2},
      {{"--center", "1"}, 2},
      {{"--max", "many"}, 2},
      {{"a", "b"}, 2},
      {{"--size", "0x480"}, 1},
      {{"--width", "-1"}, 1},
      {{"--max", "99999999999"}, 1},
      {{"--rmax", "1e39"}, 1},
      {{"--nst", "400"}, 1},  // the default ladder runs out of 32-bit reals
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const RunResult r = RunInp(dir, c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
    EXPECT_TRUE(r.err.starts_with("plaven-inp: ")) << r.err;
    // Bad values must be found before the first file is written.
    EXPECT_FALSE(dir.exists("PLAVEN.INP")) << c.args[0];
  }
  ScratchDir dir;
  const RunResult help = RunInp(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: plaven-inp")) << help.out;
}

TEST(InpTool, EveryValueOptionTakesItsValueAfterAnEquals) {
  // Each option stands alone here, so this also needs the tool to have a default for everything
  // else.
  const std::vector<std::vector<std::string>> requests = {
      {"--size", "64x48"},        {"--center", "-0.5,0.25"}, {"--centre", "-0.5,0.25"},
      {"--width", "2.5"},         {"--rect", "-2,1,-1,1"},   {"--max", "300"},
      {"--rmax", "8"},            {"--steps", "2,1,0.5"},    {"--nst", "4"},
  };
  for (const std::vector<std::string>& request : requests) {
    // Two directories, since the second run would otherwise meet the files of the first and be
    // refused.
    ScratchDir blank, equals;
    const RunResult a = RunInp(blank, request);
    const RunResult b = RunInp(equals, {request[0] + "=" + request[1]});
    EXPECT_EQ(a.status, 0) << request[0] << ": " << a.err;
    EXPECT_EQ(b.status, 0) << request[0] << "=: " << b.err;
    EXPECT_EQ(a.out, b.out) << request[0];
    EXPECT_EQ(blank.read("PLAVEN.INP"), equals.read("PLAVEN.INP")) << request[0];
    EXPECT_EQ(blank.read("ZIRKO.DAT"), equals.read("ZIRKO.DAT")) << request[0];
  }
  ScratchDir dir;
  dir.write("pic.png", "not one");
  EXPECT_EQ(RunInp(dir, {"--from=pic.png"}).err, "plaven-inp: pic.png: not a PNG file\n");
  // --force takes no value, so one after an equals sign is a command line error.
  EXPECT_EQ(RunInp(dir, {"--force=yes"}).status, 2);
  const RunResult version = RunInp(dir, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("plaven-inp ")) << version.out;
  // --from cannot be combined with --max, whatever the picture holds.
  EXPECT_EQ(RunInp(dir, {"--from", "pic.png", "--max", "3"}).status, 2);
}

}  // namespace
