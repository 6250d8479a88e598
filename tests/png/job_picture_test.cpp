// Pictures of results written by the job itself: the job runs in a scratch
// directory, plaven-png converts its PLAVEN.BIN (the grid size and NST come
// from the PLAVEN.INP beside it), and the image is read back.
#include <gtest/gtest.h>

#include "png/colour_table.h"
#include "png/options.h"
#include "png_test_files.h"

namespace {

using png_testing::Picture;
using png_tool::Rgb;
using testing_support::Params;
using testing_support::ScratchDir;

constexpr Rgb kRampStart{0x14, 0x2c, 0x8c};  // the default palette at pass 1
constexpr Rgb kClassOneOfThree{0x28, 0x28, 0x30};
constexpr Rgb kBlack{0, 0, 0};

struct Pixel {
  std::uint32_t x, y;  // y = 0 is the top row of the image
  Rgb colour;
};

struct JobPicture {
  const char* name;
  Params params;
  std::vector<Pixel> pixels;
};

// Rows of 64 fill two records; rows of 48 begin and end inside records.
// In the 64 by 2 grids the left column holds c = -2 (bounded, its squared
// modulus stays 4, above the first threshold: class 1) in row 0 and
// c = -2+i (escaping in pass 1) in row 1; c = 1.1 at the bottom right
// escapes in pass 2.
const JobPicture kJobPictures[] = {
    {"Grid64x2",
     {.nx = 64, .ny = 2, .ymin = "0.0", .ymax = "1.0", .nst = 3},
     {{0, 0, kRampStart}, {0, 1, kClassOneOfThree}}},
    {"RowsStraddleRecords",
     {.nx = 48, .ny = 4, .ymin = "-1.0", .ymax = "0.5", .nst = 3},
     {{0, 0, kRampStart}}},
    // NST 0: a bounded point is 0, black.
    {"NstZero", {.nx = 64, .ny = 2, .ymin = "0.0", .ymax = "1.0", .nst = 0},
     {{0, 0, kRampStart}, {0, 1, kBlack}}},
    // NST -2: a bounded point is 2, black, and so is an escape in pass 2,
    // which has the same value.
    {"NstNegative", {.nx = 64, .ny = 2, .ymin = "0.0", .ymax = "1.0", .nst = -2},
     {{0, 0, kRampStart}, {0, 1, kBlack}, {63, 1, kBlack}}},
};

void PrintTo(const JobPicture& c, std::ostream* out) { *out << c.name; }

class JobPictureTest : public testing::TestWithParam<JobPicture> {};

TEST_P(JobPictureTest, ShowsEveryValueWithTheTopRowLast) {
  const JobPicture& c = GetParam();
  const std::int64_t nx = c.params.nx, ny = c.params.ny;
  ScratchDir dir;
  dir.write("PLAVEN.INP", testing_support::ParameterFile(c.params));
  dir.write("ZIRKO.DAT", testing_support::CrLfFile({"2.0", "1.0", "0.5"}));
  ASSERT_EQ(testing_support::RunJob(dir).status, 1);
  const std::vector<std::int16_t> values = png_testing::ResultValues(dir.read("PLAVEN.BIN"));
  ASSERT_EQ(values.size(), static_cast<std::size_t>(nx * ny));
  auto value = [&](std::int64_t row, std::int64_t column) { return values[row * nx + column]; };
  bool rows_differ = false;
  for (std::int64_t column = 0; column < nx; ++column) {
    rows_differ = rows_differ || value(0, column) != value(ny - 1, column);
  }
  ASSERT_TRUE(rows_differ) << "the first and last rows must differ to show the orientation";

  const testing_support::RunResult run = png_testing::RunPng(dir);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  // The summary, counted here from the documented meaning of the values.
  std::uint64_t escaped = 0, bounded = 0;
  std::int32_t largest = 0;
  const auto unclassified = static_cast<std::int16_t>(-c.params.nst);
  for (std::int16_t v : values) {
    if (v <= 0 || (c.params.nst <= 0 && v == unclassified)) {
      ++bounded;
    } else {
      ++escaped;
      largest = std::max<std::int32_t>(largest, v);
    }
  }
  EXPECT_EQ(run.out, "PLAVEN.PNG: " + std::to_string(nx) + " by " + std::to_string(ny) +
                         " from PLAVEN.BIN, " + std::to_string(escaped) + " escaped, " +
                         std::to_string(bounded) + " bounded, largest pass " +
                         std::to_string(largest) + "\n");

  const std::optional<Picture> picture = png_testing::ReadPicture(dir.file("PLAVEN.PNG"));
  ASSERT_TRUE(picture.has_value());
  ASSERT_EQ(picture->width, nx);
  ASSERT_EQ(picture->height, ny);
  for (const Pixel& p : c.pixels) {
    EXPECT_EQ(picture->At(p.x, p.y), p.colour) << "pixel " << p.x << "," << p.y;
  }

  // Every pixel: image row y shows grid row NY-1-y in the colours of its
  // values.
  png_tool::Census census{c.params.nst};
  census.Count(values);
  const png_tool::ColourTable colours(png_tool::DefaultPalette(),
                                      png_tool::Options{}.scale, census);
  int wrong = 0;
  for (std::int64_t y = 0; y < ny; ++y) {
    for (std::int64_t x = 0; x < nx; ++x) {
      const Rgb expected = colours[value(ny - 1 - y, x)];
      if (picture->At(x, y) != expected && ++wrong <= 5) {
        ADD_FAILURE() << "pixel " << x << "," << y << " of value " << value(ny - 1 - y, x);
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Grids, JobPictureTest, testing::ValuesIn(kJobPictures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
