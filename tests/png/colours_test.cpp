// The meaning of result values and the colours they get.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "png/colour_table.h"
#include "png/failure.h"
#include "png/options.h"
#include "png_test_files.h"

namespace {

using png_tool::ClassShade;
using png_tool::ColourTable;
using png_tool::Palette;
using png_tool::PointKind;
using png_tool::Rgb;
using testing_support::ScratchDir;

// One stored value, the NST it is judged with (nullopt when unknown) and the kind it must get.
struct Meaning {
  std::int16_t value;
  std::optional<std::int32_t> nst;
  PointKind kind;
};

// Positive values are escapes and negative ones classes, unless NST is negative and the value
// equals -NST as stored: 2 is an escape with NST unknown but unclassified with NST -2. With NST
// -32768 the negation, 32768, does not fit 16 bits and wraps to -32768, which would otherwise look
// like a class. A positive NST changes nothing: -3 with NST 3 is still class 3.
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
  // 1, 9 and 30000 escape. Both 4s, the 0 and the two negative values are bounded, so bounded
  // takes in classified and unclassified points alike, and a 4 must not count as a pass. The
  // largest class is 7, from -7.
  const std::int16_t values[] = {1, 9, 4, 0, -2, -7, 4, 30000};
  census.Count(values);
  EXPECT_EQ(census.escaped, 3u);
  EXPECT_EQ(census.bounded, 5u);
  EXPECT_EQ(census.largest_pass, 30000);
  EXPECT_EQ(census.largest_class, 7);
}

// Weighted brightness in whole numbers, green counting most. The weights add up to 10000, so white
// gives 2550000, well within an int.
int Lightness(const Rgb& c) { return 2126 * c.r + 7152 * c.g + 722 * c.b; }

TEST(PaletteTest, EveryRampIsLighterThanEveryClassShade) {
  // Class 1 has the lightest of the 16 shades, as the next test checks, so beating it beats them
  // all.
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
  // A class above the count gets the darkest shade, not one past the end.
  EXPECT_EQ(ClassShade(20, 16), ClassShade(16, 16));
}

// A pass and the place on the ramp it must get, 0 being the first stop and 1 the last.
struct RampCase {
  png_tool::Scale scale;
  std::int16_t pass;
  double position;  // on the ramp, for a largest pass of 100
};

// Logarithmic puts pass 10 at log 10 / log 100 = 0.5. Linear puts pass 34 at (34 - 1) / (100 - 1)
// = 1/3.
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
  // Set by hand without counting any values, so the ramp starts at pass 1 here. The next suite
  // counts real values, and there it starts at the smallest pass present.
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
    // The table is indexed by the stored value itself, so class k is found at -k.
    EXPECT_EQ(colours[-1], ClassShade(1, 3));
    EXPECT_EQ(colours[-3], ClassShade(3, 3));
    EXPECT_EQ(colours[0], png_tool::kUnclassifiedColour);
  }
}

}  // namespace

namespace {

TEST(ColourTableTest, TheRampSpansThePassesPresent) {
  // A zoom whose fastest escape takes 74 passes and whose slowest 300.
  png_tool::Census census{3};
  const std::int16_t values[] = {74, 75, 150, 300};
  census.Count(values);
  for (const Palette& palette : png_tool::Palettes()) {
    // The scales differ only between the ends: each must give the fastest escape the first stop
    // and the slowest the last.
    for (const auto scale : {png_tool::Scale::Logarithmic, png_tool::Scale::Linear,
                             png_tool::Scale::Histogram}) {
      const ColourTable colours(palette, scale, census);
      EXPECT_EQ(colours[74], palette.stops.front()) << palette.name;
      EXPECT_EQ(colours[300], palette.stops.back()) << palette.name;
    }
  }
  const ColourTable linear(png_tool::DefaultPalette(), png_tool::Scale::Linear, census);
  // Halfway between 74 and 300: (187 - 74) / (300 - 74) = 113 / 226 = 0.5.
  EXPECT_EQ(linear[187], png_tool::RampColour(png_tool::DefaultPalette(), 0.5));
}

// A result of a known distribution: pass 10 at 512 points, passes 11 to 18
// at 64 points each, pass 19 at 32; histogram places pass P at the share
// of points below it among the 1024 below the largest pass.
TEST(HistogramScale, EachBandOfTheRampCoversAnEqualShareOfThePicture) {
  // 512 + 8 * 64 + 32 = 1056 values, which fill the 32 by 33 grid and 33 whole records.
  std::vector<std::int16_t> values(512, 10);
  for (std::int16_t pass = 11; pass <= 18; ++pass) values.insert(values.end(), 64, pass);
  values.insert(values.end(), 32, 19);
  ScratchDir dir;
  dir.write("PLAVEN.BIN", png_testing::ResultRecords(values));
  const auto run = png_testing::RunPng(dir, {"--size=32x33", "--nst=3", "--scale=histogram",
                                             "--palette=grey"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto picture = png_testing::ReadPicture(dir.file("PLAVEN.PNG"));
  ASSERT_TRUE(picture.has_value());
  const Palette& grey = *png_tool::FindPalette("grey");
  std::map<std::int16_t, double> expected = {{10, 0.0}, {19, 1.0}};
  // Pass 11 has the 512 points of pass 10 below it and lands at 0.5, pass 12 at 576 / 1024 =
  // 0.5625 and pass 18 at 0.9375. The 32 points of pass 19 are left out of the divisor, which is
  // what puts pass 19 at exactly 1.
  for (std::int16_t pass = 11; pass <= 18; ++pass) expected[pass] = (512 + 64 * (pass - 11)) / 1024.0;
  for (std::size_t k = 0; k < values.size(); ++k) {
    // Point k is in grid row k/32, drawn NY-1-row from the top.
    const auto x = static_cast<std::uint32_t>(k % 32), y = static_cast<std::uint32_t>(32 - k / 32);
    // ASSERT, not EXPECT, so that a wrong table stops at its first point and does not report up to
    // 1056 of them.
    ASSERT_EQ(picture->At(x, y), png_tool::RampColour(grey, expected[values[k]]))
        << "pass " << values[k];
  }
}

// A zoom, 64 by 48, from the job itself: no point escapes in the first
// passes.
void JobResult(const ScratchDir& dir) {
  dir.write("PLAVEN.INP", testing_support::ParameterFile(testing_support::Rectangle(
                              64, 48, 300, "-0.7486439", "-0.7386439", "0.12809575",
                              "0.13555606")));
  dir.write("ZIRKO.DAT", testing_support::CrLfFile({"2.0", "1.0", "0.5"}));
  // A finished job ends with status 1, not 0, here and in the other tests that run it.
  EXPECT_EQ(testing_support::RunJob(dir).status, 1);
}

// Gathers the distinct colours of a picture. They are kept as tuples because a set needs an
// ordering.
std::set<std::tuple<int, int, int>> ColoursOf(const png_testing::Picture& picture) {
  std::set<std::tuple<int, int, int>> colours;
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      const Rgb c = picture.At(x, y);
      colours.insert({c.r, c.g, c.b});
    }
  }
  return colours;
}

TEST(PaletteTest, EveryBuiltInPaletteShowsItsWholeRangeOnAJobsPicture) {
  ScratchDir dir;
  JobResult(dir);
  for (const Palette& palette : png_tool::Palettes()) {
    for (const char* scale : {"log", "linear", "histogram"}) {
      ASSERT_EQ(png_testing::RunPng(dir, {"--palette", palette.name, "--scale", scale}).status, 0);
      // Every run writes the same PLAVEN.PNG, so it has to be read before the next scale replaces
      // it.
      const auto picture = png_testing::ReadPicture(dir.file("PLAVEN.PNG"));
      ASSERT_TRUE(picture.has_value());
      const auto colours = ColoursOf(*picture);
      for (const Rgb& stop : {palette.stops.front(), palette.stops.back()}) {
        EXPECT_TRUE(colours.count({stop.r, stop.g, stop.b}))
            << palette.name << " " << scale << " lacks its stop " << testing::PrintToString(stop);
      }
    }
  }
}

// The escaped points of a result in each quarter of the ramp.
std::vector<double> QuarterShares(const std::vector<std::int16_t>& values, png_tool::Scale scale) {
  // A positive NST makes every positive value an escape, which agrees with the loop below skipping
  // only values of 0 and less.
  png_tool::Census census{3};
  census.Count(values);
  const std::vector<double> positions = png_tool::RampPositions(census, scale);
  std::vector<double> shares(4);
  for (std::int16_t value : values) {
    if (value <= 0) continue;
    const double t = positions[static_cast<std::size_t>(value)];
    // The largest pass sits at t = 1, where t * 4 gives 4; the minimum keeps it in the last
    // quarter. Each point adds 1 / escaped, so the four shares add up to 1. Without escaped points
    // nothing is divided and all stay 0.
    shares[std::min<std::size_t>(3, static_cast<std::size_t>(t * 4))] +=
        1.0 / static_cast<double>(census.escaped);
  }
  return shares;
}

TEST(PaletteTest, TheDefaultScaleGivesEveryQuarterOfThePaletteItsShare) {
  // The whole set, and a zoom.
  for (const auto& [what, params] :
       {std::pair{"the whole set", testing_support::Rectangle(96, 72, 1000, "-2.35", "0.85",
                                                             "-1.1993741", "1.1993741")},
        std::pair{"a zoom", testing_support::Rectangle(64, 48, 300, "-0.7486439", "-0.7386439",
                                                       "0.12809575", "0.13555606")}}) {
    ScratchDir dir;
    dir.write("PLAVEN.INP", testing_support::ParameterFile(params));
    dir.write("ZIRKO.DAT", testing_support::CrLfFile({"2.0", "1.0", "0.5"}));
    ASSERT_EQ(testing_support::RunJob(dir).status, 1);
    const std::vector<std::int16_t> values = png_testing::ResultValues(dir.read("PLAVEN.BIN"));
    // Taken from a default Options, so a changed default scale is tested here without an edit.
    const std::vector<double> shares = QuarterShares(values, png_tool::Options{}.scale);
    for (std::size_t quarter = 0; quarter < 4; ++quarter) {
      // An even split would give each quarter 0.25.
      EXPECT_GT(shares[quarter], 0.15) << what << ": quarter " << quarter + 1;
    }
    // The logarithm leaves the last quarter, the classic gold, almost bare
    // on the whole set.
    if (std::string(what) == "the whole set") {
      EXPECT_LT(QuarterShares(values, png_tool::Scale::Logarithmic)[3], 0.05);
    }
  }
}

TEST(PaletteFile, ColoursOneALineWithCommentsAndMistakesNamed) {
  struct Case {
    const char* text;
    std::vector<Rgb> stops;  // empty: refused
    const char* said;
  };
  // A "#" begins both a comment and a colour: "# mine" is skipped, while "#00000", one digit
  // short, is refused and not passed over as a comment. Words after three numbers are ignored, hex
  // digits may be in either case, and 300 is refused as above 255. Line numbers in the messages
  // count from 1.
  const Case cases[] = {
      {"# mine\n#000000\n\n// light\n255 255 255 white\n", {{0, 0, 0}, {255, 255, 255}}, ""},
      {"#1a2B3c\r\n10,20,30\r\n", {{0x1a, 0x2b, 0x3c}, {10, 20, 30}}, ""},
      {"#000000\n12 300 4\n", {}, "pal.txt line 2: \"12 300 4\" is no colour"},
      {"#00000\n#ffffff\n", {}, "pal.txt line 1: \"#00000\" is no colour"},
      {"#ff0000\n", {}, "pal.txt: a palette needs at least two colours"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.write("pal.txt", c.text);
    try {
      const Palette palette = png_tool::ReadPaletteFile(dir.file("pal.txt"));
      // For a text that should be refused, stops is empty, so a palette read from it fails this
      // comparison. A good text that is refused fails the check in the handler instead.
      EXPECT_EQ(palette.stops, c.stops) << c.text;
    } catch (const png_tool::Failure& failure) {
      EXPECT_TRUE(c.stops.empty()) << c.text << ": " << failure.what();
      EXPECT_NE(std::string(failure.what()).find(c.said), std::string::npos) << failure.what();
    }
  }
  // Through the tool: the file's colours at the ends of the ramp.
  ScratchDir dir;
  JobResult(dir);
  dir.write("mine.txt", "#102030\n#808080\n#f0e0d0\n");
  const auto run = png_testing::RunPng(dir, {"--palette=mine.txt", "-o", "mine.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto picture = png_testing::ReadPicture(dir.file("mine.png"));
  ASSERT_TRUE(picture.has_value());
  const auto colours = ColoursOf(*picture);
  // Only the end stops are looked for: the fastest and slowest escapes land on them exactly, while
  // the middle stop need not meet any pass.
  EXPECT_TRUE(colours.count({0x10, 0x20, 0x30}));
  EXPECT_TRUE(colours.count({0xf0, 0xe0, 0xd0}));
}

}  // namespace
