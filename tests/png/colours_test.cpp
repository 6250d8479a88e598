// The meaning of result values and the colours they get.
#include <gtest/gtest.h>

#include "png/colour_table.h"
#include "png_test_files.h"

namespace {

using png_tool::ClassShade;
using png_tool::ColourTable;
using png_tool::Palette;
using png_tool::PointKind;
using png_tool::Rgb;

struct Meaning {
  std::int16_t value;
  std::optional<std::int32_t> nst;
  PointKind kind;
};

const Meaning kMeanings[] = {
    {1, 3, PointKind::Escaped},
    {32767, 3, PointKind::Escaped},
    {-1, 3, PointKind::Classified},
    {-3, 3, PointKind::Classified},
    {0, 0, PointKind::Unclassified},
    {0, std::nullopt, PointKind::Unclassified},
    {2, -2, PointKind::Unclassified},  // the job stores -NST
    {3, -2, PointKind::Escaped},
    {2, std::nullopt, PointKind::Escaped},
    {-5, std::nullopt, PointKind::Classified},
    {-32768, -32768, PointKind::Unclassified},  // -NST cut to 16 bits
};

TEST(PointKindTest, FollowsTheValueAndNst) {
  for (const Meaning& m : kMeanings) {
    EXPECT_EQ(png_tool::KindOf(m.value, m.nst), m.kind)
        << "value " << m.value << ", NST " << (m.nst ? std::to_string(*m.nst) : "unknown");
  }
}

TEST(CensusTest, CountsKindsAndTheLargestPassAndClass) {
  // With NST -4 the job stores 4 for a bounded point.
  png_tool::Census census{-4};
  const std::int16_t values[] = {1, 9, 4, 0, -2, -7, 4, 30000};
  census.Count(values);
  EXPECT_EQ(census.escaped, 3u);
  EXPECT_EQ(census.bounded, 5u);
  EXPECT_EQ(census.largest_pass, 30000);
  EXPECT_EQ(census.largest_class, 7);
}

int Lightness(const Rgb& c) { return 2126 * c.r + 7152 * c.g + 722 * c.b; }

TEST(PaletteTest, EveryRampIsLighterThanEveryClassShade) {
  const int lightest_shade = Lightness(ClassShade(1, 16));
  for (const Palette& palette : png_tool::Palettes()) {
    for (int k = 0; k <= 100; ++k) {
      EXPECT_GT(Lightness(png_tool::RampColour(palette, k / 100.0)), lightest_shade)
          << palette.name << " at " << k << "%";
    }
  }
}

TEST(PaletteTest, ClassShadesDarkenClassByClass) {
  for (std::int32_t k = 1; k < 16; ++k) {
    EXPECT_GT(Lightness(ClassShade(k, 16)), Lightness(ClassShade(k + 1, 16))) << "class " << k;
  }
  EXPECT_GT(Lightness(ClassShade(16, 16)), Lightness(png_tool::kUnclassifiedColour));
  EXPECT_EQ(ClassShade(20, 16), ClassShade(16, 16));
}

struct RampCase {
  png_tool::Scale scale;
  std::int16_t pass;
  double position;  // on the ramp, for a largest pass of 100
};

const RampCase kRampCases[] = {
    {png_tool::Scale::Logarithmic, 1, 0.0},
    {png_tool::Scale::Logarithmic, 10, 0.5},
    {png_tool::Scale::Logarithmic, 100, 1.0},
    {png_tool::Scale::Linear, 1, 0.0},
    {png_tool::Scale::Linear, 34, 1.0 / 3},
    {png_tool::Scale::Linear, 100, 1.0},
};

TEST(ColourTableTest, SpreadsPassesFromOneToTheLargest) {
  png_tool::Census census{3};
  census.largest_pass = 100;
  for (const Palette& palette : png_tool::Palettes()) {
    for (const RampCase& r : kRampCases) {
      const ColourTable colours(palette, r.scale, census);
      EXPECT_EQ(colours[r.pass], png_tool::RampColour(palette, r.position))
          << palette.name << ", pass " << r.pass;
    }
    const ColourTable colours(palette, png_tool::Scale::Logarithmic, census);
    EXPECT_EQ(colours[1], palette.stops.front());
    EXPECT_EQ(colours[100], palette.stops.back());
    EXPECT_EQ(colours[-1], ClassShade(1, 3));
    EXPECT_EQ(colours[-3], ClassShade(3, 3));
    EXPECT_EQ(colours[0], png_tool::kUnclassifiedColour);
  }
}

}  // namespace
