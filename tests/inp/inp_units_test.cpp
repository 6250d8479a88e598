// plaven-inp's pieces: the real texts it writes, its default ladder, and
// the warnings it gives on the values the job would hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "inp/inp.h"
#include "io/io.h"

namespace {

// Compares the bytes because == takes -0.0 and 0.0 as equal, and the sign of a zero must survive
// the text.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(RealText, TheShortestTextWithAPointThatTheJobReadsAsTheNearestReal) {
  struct Case {
    double value;
    int width, decimals;
    const char* text;
  };
  // Seven digits can be enough: 1.234568E+09 lies exactly between the reals 1234567936 and
  // 1234568064 and must be read as the first, the nearest to 1234567890. 1.0E-45 is read as the
  // smallest 32-bit real, about 1.4E-45.
  const Case cases[] = {
      {4.0, 18, 9, "4.0"},           {0.1, 20, 10, "0.1"},
      {-2.5, 20, 10, "-2.5"},        {1e-7, 20, 10, "1.0E-07"},
      {3.4e38, 20, 10, "3.4E+38"},   {-0.0, 20, 10, "-0.0"},
      {1.1, 20, 0, "1.1"},           {1234567890.0, 20, 10, "1.234568E+09"},
      {-0.743643887, 20, 10, "-0.7436439"}, {1e-45, 20, 10, "1.0E-45"},
  };
  for (const Case& c : cases) {
    const std::string text = inp::RealText(c.value, c.width, c.decimals);
    EXPECT_EQ(text, c.text) << c.value;
    std::string field(static_cast<std::size_t>(c.width), ' ');
    // Sets the text against the right edge of a field of full width, as the conversion gets the
    // whole field with its leading blanks.
    field.replace(field.size() - text.size(), text.size(), text);
    // Starts at a value that no case expects, so a conversion that stores nothing is noticed.
    float read = 1.0f;
    ASSERT_EQ(io::ConvertRealField(reinterpret_cast<const std::uint8_t*>(field.data()),
                                   field.size(), c.decimals, 0, io::BlankMode::Null, &read),
              0)
        << text;
    EXPECT_TRUE(SameBits(read, static_cast<float>(c.value))) << text << " read as " << read;
  }
  EXPECT_THROW(inp::RealText(1e39, 20, 10), inp::InputError);
}

TEST(DefaultLadder, FallsByTheSquareRootOfTwoFromRmax) {
  // The first step is already one below RMAX: 4 / 1.41421 = 2.828, kept to three digits as 2.83.
  // Every second step halves exactly. The doubles are compared for equality, so the rounding is
  // part of what is tested.
  EXPECT_EQ(inp::DefaultLadder(4.0, 6), (std::vector<double>{2.83, 2.0, 1.41, 1.0, 0.707, 0.5}));
  EXPECT_TRUE(inp::DefaultLadder(4.0, 0).empty());
}

using inp::WarningKind;

// The kinds are a set, so neither the order of the warnings nor a repeated kind matters.
struct ValueCase {
  const char* what;
  job::JobParameters p;
  std::int32_t nst;
  std::vector<float> thresholds;
  std::set<WarningKind> kinds;
};

// A grid with square pixels unless its rows are given.
job::JobParameters Grid(std::int32_t nx, std::int32_t ny, std::int32_t max = 1000,
                        float xmin = -2.5f, float xmax = 1.0f, float ymin = NAN,
                        float ymax = NAN) {
  // NAN stands for rows not given. Only ymin is looked at, so a caller who gives it must give ymax
  // too.
  if (std::isnan(ymin)) {
    // Column step times row gaps, halved: for 640 by 480 that is 3.5 / 639 * 479 / 2, about 1.31.
    // With fewer than two columns there is no step to copy, hence the fixed 1.3.
    const double half = nx > 1 ? (xmax - xmin) / (nx - 1.0) * (ny - 1.0) / 2 : 1.3;
    ymin = static_cast<float>(-half);
    ymax = static_cast<float>(half);
  }
  return {nx, ny, max, 4.0f, xmin, xmax, ymin, ymax};
}

TEST(ValueWarnings, WhereTheJobWouldSurpriseItsUser) {
  const std::vector<float> falling = {2.0f, 1.0f, 0.5f, 0.25f};
  // MAX is taken as 16 bits with a sign: 65537 - 65536 = 1. The reals 1.0 and 1.0000001 are
  // neighbours, so 64 columns between them must share positions; near 1000 the reals are about
  // 0.00006 apart, which leaves some 16 steps for 47 row gaps. Equal YMIN and YMAX are accepted as
  // intended.
  const ValueCase cases[] = {
      {"a plain picture", Grid(640, 480), 4, falling, {}},
      {"MAX 32767 is the last whole pass count", Grid(640, 480, 32767), 4, falling, {}},
      {"MAX 50000 wraps to no pass", Grid(640, 480, 50000), 4, falling,
       {WarningKind::PassCount}},
      {"MAX 65537 is one pass", Grid(640, 480, 65537), 4, falling, {WarningKind::PassCount}},
      {"MAX 0", Grid(640, 480, 0), 4, falling, {WarningKind::PassCount}},
      {"not a multiple of 32", Grid(1000, 750), 4, falling, {WarningKind::GridSize}},
      {"beyond the 32-bit range", Grid(65536, 65536), 4, falling, {WarningKind::GridSize}},
      {"no points", Grid(0, 480), 4, falling, {WarningKind::NoPoints}},
      {"one column", Grid(1, 32), 4, falling, {WarningKind::NoSpacing}},
      {"columns below the resolution", Grid(64, 48, 1000, 1.0f, 1.0000001f, -1.0f, 1.0f), 4,
       falling, {WarningKind::RepeatedColumns, WarningKind::PixelShape}},
      {"rows below the resolution", Grid(64, 48, 1000, -2.0f, 1.0f, 1000.0f, 1000.001f), 4,
       falling, {WarningKind::RepeatedRows, WarningKind::PixelShape}},
      {"rows of one height on purpose", Grid(64, 48, 1000, -2.0f, 1.0f, 0.5f, 0.5f), 4, falling,
       {}},
      {"the old example: DY/DX = 1.334", Grid(640, 480, 1000, -2.0f, 0.5f, -1.25f, 1.25f), 4,
       falling, {WarningKind::PixelShape}},
      {"pixels wider than high", Grid(640, 480, 1000, -2.0f, 1.0f, -0.5f, 0.5f), 4, falling,
       {WarningKind::PixelShape}},
      {"corners in the other order, square", Grid(64, 64, 1000, 1.0f, -2.0f, 1.5f, -1.5f), 4,
       falling, {}},
      {"thresholds that rise", Grid(640, 480), 4, {1.0f, 2.0f, 0.5f, 0.25f},
       {WarningKind::StepsDoNotFall}},
      {"equal thresholds", Grid(640, 480), 3, {1.0f, 1.0f, 0.5f}, {WarningKind::StepsDoNotFall}},
      {"the last threshold is never compared", Grid(640, 480), 4, {2.0f, 1.0f, 0.5f, 0.9f}, {}},
  };
  for (const ValueCase& c : cases) {
    std::set<WarningKind> kinds;
    for (const inp::Warning& w : inp::ValueWarnings(c.p, c.nst, c.thresholds)) kinds.insert(w.kind);
    // The sets must be equal, so a warning too many fails as well as one too few.
    EXPECT_EQ(kinds, c.kinds) << c.what;
  }
}

TEST(ValueWarnings, OfferTheNearestSizesAndSayWhatMaxBecomes) {
  auto text = [](const job::JobParameters& p) {
    const std::vector<inp::Warning> w = inp::ValueWarnings(p, 0, {});
    // Only the first warning is looked at; without one the empty text makes the searches below
    // fail instead of reading past the end.
    return w.empty() ? std::string() : w[0].text;
  };
  // 1000 * 752 and 1008 * 750 are multiples of 32, while 1000 * 750 leaves a remainder of 16. For
  // MAX, 50000 - 65536 = -15536 and 70000 - 65536 = 4464.
  EXPECT_NE(text(Grid(1000, 750)).find("1000x752 and 1008x750"), std::string::npos);
  EXPECT_NE(text(Grid(640, 480, 50000)).find("-15536: no point gets a pass"), std::string::npos);
  EXPECT_NE(text(Grid(640, 480, 70000)).find("makes 4464 passes"), std::string::npos);
  EXPECT_NE(text(Grid(640, 480, 1000, -2.0f, 0.5f, -1.25f, 1.25f)).find("DY/DX = 1.334"),
            std::string::npos);
}

TEST(ValueWarnings, OnlyTheValuesReadAreLookedAt) {
  // The reading stopped after NX and NY: MAX, the rectangle and NST are 0
  // only because they were never read.
  EXPECT_TRUE(inp::ValueWarnings({640, 480}, 0, {}, 2).empty());
  // With three values read, MAX counts as given and its 0 brings the one warning; the zeros of the
  // rectangle still bring none.
  EXPECT_EQ(inp::ValueWarnings({640, 480}, 0, {}, 3).size(), 1u);
}

}  // namespace
