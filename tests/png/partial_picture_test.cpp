// plaven-png --partial: a result file cut short (an interrupted or running
// job) is drawn from the records it has, the rest of the grid grey; faults
// other than the missing end are still refused.
#include <gtest/gtest.h>

#include "png/colour_table.h"
#include "png/options.h"
#include "png_test_files.h"

namespace {

using png_tool::Rgb;
using testing_support::ScratchDir;

constexpr std::int64_t kNx = 64, kNy = 4;  // 8 records

// A 64 by 4 grid run by the job; its result file's bytes.
std::string JobResult(const ScratchDir& dir) {
  dir.write("PLAVEN.INP",
            testing_support::ParameterFile({.nx = kNx, .ny = kNy, .ymin = "-1.0", .ymax = "1.0"}));
  dir.write("ZIRKO.DAT", testing_support::CrLfFile({"2.0", "1.0", "0.5"}));
  EXPECT_EQ(testing_support::RunJob(dir).status, 1);
  return dir.read("PLAVEN.BIN");
}

TEST(PartialPicture, TheRecordsFoundAreDrawnAndTheRestIsGrey) {
  struct Cut {
    std::size_t bytes;
    std::uint64_t records;  // the whole records within them
  };
  for (Cut cut : {Cut{3 * 72 + 40, 3}, Cut{5 * 72, 5}, Cut{0, 0}, Cut{8 * 72, 8}}) {
    ScratchDir dir;
    const std::string whole = JobResult(dir);
    ASSERT_EQ(whole.size(), 8u * 72);
    dir.write("PLAVEN.BIN", whole.substr(0, cut.bytes));

    const testing_support::RunResult run = png_testing::RunPng(dir, {"--partial"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(", " + std::to_string(cut.records) + " of 8 records found, "),
              std::string::npos)
        << run.out;

    const std::vector<std::int16_t> all = png_testing::ResultValues(whole);
    const std::vector<std::int16_t> found(all.begin(), all.begin() + 32 * cut.records);
    png_tool::Census census{3};
    census.Count(found);
    const png_tool::ColourTable colours(png_tool::DefaultPalette(), png_tool::Options{}.scale,
                                        census);
    const std::optional<png_testing::Picture> picture =
        png_testing::ReadPicture(dir.file("PLAVEN.PNG"));
    ASSERT_TRUE(picture.has_value());
    int wrong = 0;
    for (std::int64_t y = 0; y < kNy; ++y) {
      for (std::int64_t x = 0; x < kNx; ++x) {
        const auto index = static_cast<std::size_t>((kNy - 1 - y) * kNx + x);
        const Rgb expected =
            index < found.size() ? colours[found[index]] : png_tool::kMissingColour;
        if (picture->At(x, y) != expected && ++wrong <= 5) {
          ADD_FAILURE() << "cut at " << cut.bytes << ": pixel " << x << "," << y;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(PartialPicture, OtherFaultsAreStillRefused) {
  ScratchDir dir;
  std::string bytes = JobResult(dir);
  const std::string longer = bytes + bytes.substr(0, 72);
  bytes.at(72) = 71;  // the leading length field of record 2
  for (const std::string& file : {bytes, longer}) {
    dir.write("PLAVEN.BIN", file);
    const testing_support::RunResult run = png_testing::RunPng(dir, {"--partial"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("plaven-png: PLAVEN.BIN: byte offset ")) << run.err;
    EXPECT_FALSE(dir.exists("PLAVEN.PNG"));
  }
}

}  // namespace
