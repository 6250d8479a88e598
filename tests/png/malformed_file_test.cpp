// Result files that fail the framing check: one message on standard error
// naming the file, the byte offset and what was expected; a non-zero
// status; no picture, and an existing picture left as it was.
#include <gtest/gtest.h>

#include "png_test_files.h"

namespace {

using testing_support::ScratchDir;

// A 64 by 2 grid (from PLAVEN.INP): four records of 72 bytes.
const std::string kFourRecords = png_testing::ResultRecords(std::vector<std::int16_t>(128, 7));
constexpr char kExpectation[] = "expected 4 records of 72 bytes for a grid of 64 by 2";
// A file with fewer records than the grid: the message names the way out.
const std::string kShortFile =
    std::string(kExpectation) + "; give --partial to draw the records it has";

std::string WithByteAt(std::string bytes, std::size_t at, char byte) {
  bytes.at(at) = byte;
  return bytes;
}

struct Malformed {
  const char* name;
  std::string bytes;
  std::vector<std::string> args;  // besides the file name
  std::string message;            // after "plaven-png: PLAVEN.BIN: "
};

const Malformed kMalformed[] = {
    {"Empty", "", {}, "byte offset 0: the file is empty, " + kShortFile},
    {"TruncatedRecord",
     kFourRecords.substr(0, 3 * 72 + 40),
     {},
     "byte offset 216: record 4 is cut short after 40 of its 72 bytes, " + kShortFile},
    {"WrongLeadingLength",
     WithByteAt(kFourRecords, 72, 71),
     {},
     "byte offset 72: the leading length field of record 2 holds 71, expected 72"},
    {"WrongTrailingLength",
     WithByteAt(kFourRecords, 3 * 72 - 1, 1),
     {},
     "byte offset 212: the trailing length field of record 3 holds 16777288, expected 72"},
    {"TooFewRecords",
     kFourRecords.substr(0, 3 * 72),
     {},
     "byte offset 216: the file ends after 3 records, " + kShortFile},
    {"TooManyRecords",
     kFourRecords + kFourRecords.substr(0, 72),
     {},
     std::string("byte offset 288: the file goes on for 72 more bytes, expected its end after "
                 "4 records of 72 bytes for a grid of 64 by 2")},
    {"RecordCountForGivenSize",
     kFourRecords,
     {"--size", "64x4"},
     "byte offset 288: the file ends after 4 records, expected 8 records of 72 bytes for a "
     "grid of 64 by 4; give --partial to draw the records it has"},
};

void PrintTo(const Malformed& c, std::ostream* out) { *out << c.name; }

class MalformedFileTest : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedFileTest, FailsWithOneMessageAndNoPicture) {
  const Malformed& c = GetParam();
  ScratchDir dir;
  dir.write("PLAVEN.INP", testing_support::ParameterFile({.nx = 64, .ny = 2}));
  dir.write("PLAVEN.BIN", c.bytes);
  std::vector<std::string> args = c.args;
  args.push_back("PLAVEN.BIN");
  const std::string message = "plaven-png: PLAVEN.BIN: " + c.message + "\n";

  // Without a picture: none is made.
  testing_support::RunResult run = png_testing::RunPng(dir, args);
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.err, message);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(png_testing::FileNames(dir), (std::vector<std::string>{"PLAVEN.BIN", "PLAVEN.INP"}));

  // With one: it stays as it was, and no temporary file is left beside it.
  const std::string older = "an older picture";
  dir.write("PLAVEN.PNG", older);
  run = png_testing::RunPng(dir, args);
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.err, message);
  EXPECT_EQ(dir.read("PLAVEN.PNG"), older);
  EXPECT_EQ(png_testing::FileNames(dir),
            (std::vector<std::string>{"PLAVEN.BIN", "PLAVEN.INP", "PLAVEN.PNG"}));
}

INSTANTIATE_TEST_SUITE_P(Files, MalformedFileTest, testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
