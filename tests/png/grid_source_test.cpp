// Where the grid size and NST come from: the PLAVEN.INP beside the result,
// read with the job's line and field rules, or --size and --nst.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "png_test_files.h"

namespace {

using testing_support::CrLfFile;
using testing_support::ScratchDir;

// 64 by 2: row 0 all 2 (bounded when NST is -2, else an escape in pass 2),
// row 1 all 0 (bounded).
std::vector<std::int16_t> TwoRows() {
  std::vector<std::int16_t> values(128, 0);
  std::fill(values.begin(), values.begin() + 64, std::int16_t{2});
  return values;
}

constexpr char kNstKnown[] =
    "PLAVEN.PNG: 64 by 2 from PLAVEN.BIN, 0 escaped, 128 bounded, largest pass 0\n";
constexpr char kNstUnknown[] =
    "PLAVEN.PNG: 64 by 2 from PLAVEN.BIN, 64 escaped, 64 bounded, largest pass 2\n";

struct GridSource {
  const char* name;
  std::string parameter_name;  // empty: no parameter file
  std::string parameters;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

const GridSource kGridSources[] = {
    {"FieldsInColumnsOneToTen", "PLAVEN.INP",
     CrLfFile({"        64 ignored", "2", "20", "4.0", "-2.0", "1.1", "0.0", "0.0", "        -2"}),
     {}, 0, kNstKnown, ""},
    // The job's free-form reads of lines 6 and 7 pass over blank lines, so
    // NST is on the eleventh line here.
    {"BlankLinesBeforeFreeFormValues", "PLAVEN.INP",
     CrLfFile({"        64", "         2", "20", "4.0", "-2.0", "", "1.1", " \t ", "0.0", "0.0",
               "        -2"}),
     {}, 0, kNstKnown, ""},
    {"ParameterFileInOtherCase", "plaven.inp",
     CrLfFile({"        64", "         2", "20", "4.0", "-2.0", "1.1", "0.0", "0.0", "        -2"}),
     {}, 0, kNstKnown, ""},
    {"ParameterFileWithoutNst", "PLAVEN.INP", CrLfFile({"        64", "         2"}), {}, 0,
     kNstUnknown, ""},
    {"SizeGiven", "", "", {"--size", "64x2"}, 0, kNstUnknown, ""},
    {"SizeAndNstGiven", "", "", {"--size", "64x2", "--nst", "-2"}, 0, kNstKnown, ""},
    {"NoParameterFile", "", "", {}, 1, "",
     "plaven-png: PLAVEN.INP: cannot open it; the grid size is read from lines 1 and 2, or "
     "give --size NXxNY\n"},
    {"UnixLineEnds", "PLAVEN.INP", "        64\n         2\n", {}, 1, "",
     "plaven-png: PLAVEN.INP: line 1 (NX): it does not end with CR LF (error 3023); the grid "
     "size is read from lines 1 and 2, or give --size NXxNY\n"},
    {"NoIntegerForNy", "PLAVEN.INP", CrLfFile({"        64", "       x 2"}), {}, 1, "",
     "plaven-png: PLAVEN.INP: line 2 (NY): columns 1-10 hold no integer (error 2514); the grid "
     "size is read from lines 1 and 2, or give --size NXxNY\n"},
    {"NotAMultipleOf32", "PLAVEN.INP", CrLfFile({"        10", "         3"}), {}, 1, "",
     "plaven-png: PLAVEN.INP: a grid of 10 by 3 has 30 points, not a multiple of 32\n"},
    {"MalformedSize", "", "", {"--size", "64x"}, 2, "",
     "plaven-png: --size wants NXxNY, for instance 640x480, not \"64x\"\n"},
    {"UnknownPalette", "", "", {"--size", "64x2", "--palette", "plaid"}, 2, "",
     "plaven-png: no palette \"plaid\": no file of that name, and the built-in ones are: "
     "classic fire ocean grey\n"},
};

void PrintTo(const GridSource& c, std::ostream* out) { *out << c.name; }

class GridSourceTest : public testing::TestWithParam<GridSource> {};

TEST_P(GridSourceTest, ReadsTheGridAsTheJobDoes) {
  const GridSource& c = GetParam();
  ScratchDir dir;
  if (!c.parameter_name.empty()) dir.write(c.parameter_name, c.parameters);
  dir.write("PLAVEN.BIN", png_testing::ResultRecords(TwoRows()));
  const testing_support::RunResult run = png_testing::RunPng(dir, c.args);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(dir.exists("PLAVEN.PNG"), c.status == 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, GridSourceTest, testing::ValuesIn(kGridSources),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A FIFO without a writer, as the result file or as PLAVEN.INP, is read at
// once: no picture, and no wait.
TEST(GridSourceFifo, InputsThatAreFifosNeverWait) {
  struct Case {
    const char* fifo;
    std::string err;
  };
  const Case cases[] = {
      {"PLAVEN.BIN", "plaven-png: PLAVEN.BIN: not a regular file\n"},
      // A FIFO cannot be positioned, as the job's reads need.
      {"PLAVEN.INP", "plaven-png: PLAVEN.INP: line 1 (NX): it cannot be read (error 3087)\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.write("PLAVEN.BIN", png_testing::ResultRecords(TwoRows()));
    ::unlink(dir.file(c.fifo).c_str());
    ASSERT_EQ(::mkfifo(dir.file(c.fifo).c_str(), 0666), 0);
    const testing_support::RunResult run =
        png_testing::RunPng(dir, {}, {.kill_after_ms = 20000});
    EXPECT_EQ(run.status, 1) << c.fifo;
    EXPECT_EQ(run.err, c.err) << c.fifo;
    EXPECT_FALSE(dir.exists("PLAVEN.PNG")) << c.fifo;
  }
}

}  // namespace
