// One-point grids that tell the scan's arithmetic apart from its plausible
// wrong versions. The worked grid comes out the same in single, double or
// exact arithmetic, so it cannot show that the job rounds where it must.
//
// With XMIN = XMAX and YMIN = YMAX every point of the grid is c: NX = 32 and
// NY = 2 make both spacings 0 (with NY = 1 the row would be 0/0, not a
// number). Each c puts a squared modulus on RMAX or a threshold, or within
// one rounding of it, so that exactly the named wrong model moves the value.
// The evaluator below shows each row's right and wrong value; the job must
// give the right one at all 64 points.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "e2e.h"
#include "reference_scan.h"

namespace e2e {
namespace {

static_assert(std::numeric_limits<long double>::digits == 64,
              "the evaluator needs the 80-bit extended format");

// The job's arithmetic and the ways it could be got wrong, each a departure
// in one place.
enum class Model {
  kRight,
  kRtFromUnroundedX2,     // Rt = Y2e + X2e instead of Y2e + stored X2
  kRtRoundedBeforeTest,   // the stored 32-bit R compared with RMAX
  kRtExact,               // Rt never rounded
  kRtDouble,              // Rt rounded to 53 bits instead of 64
  kClassFromUnroundedRt,  // the thresholds compared with Rt, not R
  kAllDouble,             // every intermediate in 53 bits
  kAllSingle,             // every operation rounded to 32 bits
  kZxRoundedOnce,         // ZX = one rounding of X2e - Y2e + CX, not two
};

const char* Name(Model m) {
  switch (m) {
    case Model::kRight: return "right";
    case Model::kRtFromUnroundedX2: return "Rt from unrounded X2e";
    case Model::kRtRoundedBeforeTest: return "Rt rounded to 32 bits before the RMAX test";
    case Model::kRtExact: return "Rt exact";
    case Model::kRtDouble: return "Rt in double precision";
    case Model::kClassFromUnroundedRt: return "thresholds compared with Rt";
    case Model::kAllDouble: return "whole iteration in double precision";
    case Model::kAllSingle: return "whole iteration in single precision";
    case Model::kZxRoundedOnce: return "ZX rounded once";
  }
  return "?";
}

// 113 bits: wide enough to hold this file's exact sums, which Exactly checks.
using Wide = __float128;

struct Point {
  float cx, cy;
  std::int32_t passes;
  float rmax;
  std::vector<float> thresholds;  // NST = thresholds.size()
};

// The value of c and the summary of a grid made only of c.
struct Outcome {
  std::int16_t value = 0;
  float minr = 0.0f, maxr = 0.0f;
  bool exact = true;  // every sum meant to be exact was
};

// T is the format of the intermediates: long double but for kAllDouble
// (double) and kAllSingle (float).
template <typename T>
Outcome Iterate(const Point& p, Model m) {
  Outcome out;
  auto exactly = [&out](Wide a, Wide b) {
    const Wide s = a + b;
    const Wide b_part = s - a;
    if ((a - (s - b_part)) + (b - b_part) != 0) out.exact = false;  // the sum's error
    return s;
  };
  float zx = p.cx, zy = p.cy, r = 0.0f;
  Wide rt = 0;
  for (std::int32_t pass = 1; pass <= p.passes; ++pass) {
    const T x2e = T(zx) * T(zx);
    const float x2 = static_cast<float>(x2e);
    const T y2e = T(zy) * T(zy);
    const float new_zy = static_cast<float>(T(zx) * T(2) * T(zy) + T(p.cy));
    const float new_zx =
        m == Model::kZxRoundedOnce
            ? static_cast<float>(exactly(exactly(Wide(x2e), -Wide(y2e)), Wide(p.cx)))
            : static_cast<float>((x2e - y2e) + T(p.cx));
    switch (m) {
      case Model::kRtFromUnroundedX2: rt = Wide(y2e + x2e); break;
      case Model::kRtExact: rt = exactly(Wide(y2e), Wide(x2)); break;
      case Model::kRtDouble: rt = Wide(double(y2e) + double(x2)); break;
      default: rt = Wide(y2e + T(x2)); break;
    }
    r = static_cast<float>(rt);
    const bool escaped = m == Model::kRtRoundedBeforeTest ? r > p.rmax : rt > Wide(p.rmax);
    if (escaped) {
      out.value = static_cast<std::int16_t>(pass);
      out.minr = p.rmax;
      out.maxr = 0.0f;
      return out;
    }
    zx = new_zx;
    zy = new_zy;
  }
  out.minr = r < p.rmax ? r : p.rmax;
  out.maxr = r > 0.0f ? r : 0.0f;
  const std::int32_t nst = static_cast<std::int32_t>(p.thresholds.size());
  std::int32_t k = nst;
  for (std::int32_t i = 1; i < nst; ++i) {
    const float t = p.thresholds[static_cast<std::size_t>(i - 1)];
    if (m == Model::kClassFromUnroundedRt ? rt > Wide(t) : r > t) {
      k = i;
      break;
    }
  }
  out.value = static_cast<std::int16_t>(-k);
  return out;
}

Outcome Evaluate(const Point& p, Model m) {
  if (m == Model::kAllDouble) return Iterate<double>(p, m);
  if (m == Model::kAllSingle) return Iterate<float>(p, m);
  return Iterate<long double>(p, m);
}

std::vector<std::int16_t> ResultValues(const std::string& bin) {
  std::vector<std::int16_t> values;
  for (std::size_t at = 0; at + 72 <= bin.size(); at += 72) {
    for (std::size_t k = 0; k < 32; ++k) {
      const auto lo = static_cast<std::uint8_t>(bin[at + 4 + 2 * k]);
      const auto hi = static_cast<std::uint8_t>(bin[at + 5 + 2 * k]);
      values.push_back(static_cast<std::int16_t>(lo | (hi << 8)));
    }
  }
  return values;
}

// MINR and MAXR as the summary line prints them. Zero and values from 1 to
// 10 carry 9 significant digits there, which give the 32-bit real back.
bool SummaryValues(const std::string& out, float& minr, float& maxr) {
  const std::string head = "\r\nMINR,MAXR=";
  const std::size_t at = out.find(head);
  if (at == std::string::npos) return false;
  const char* text = out.c_str() + at + head.size();
  char* end = nullptr;
  minr = std::strtof(text, &end);
  maxr = std::strtof(end, &end);
  return std::string(end, 2) == "\r\n";
}

struct Case {
  Model catches;
  std::int32_t max;
  std::string rmax, cx, cy;
  std::vector<std::string> thresholds;
  int right, wrong;  // c's value under the job's model and under `catches`
};

const std::vector<Case> kCases = {
    // c = 2 + 2^-22: X2e = 4 + 2^-20 + 2^-44 is above RMAX = 4 + 2^-20, the
    // stored X2 is RMAX itself, so c escapes only in pass 2.
    {Model::kRtFromUnroundedX2, 20, "4.00000095", "2.00000024", "0.0", {"2.0", "1.0", "0.5"},
     2, 1},
    // c = 1 + 2^-13 i: Rt = 1 + 2^-26 exceeds RMAX = 1, R = 1 does not.
    {Model::kRtRoundedBeforeTest, 20, "1.0", "1.0", "1.220703125E-4", {"2.0", "1.0", "0.5"},
     1, 2},
    // c = 2 + 2^-36 i: 4 + 2^-72 rounds to 4 in 64 bits, not above RMAX = 4.
    {Model::kRtExact, 20, "4.0", "2.0", "1.45519152E-11", {"2.0", "1.0", "0.5"}, 2, 1},
    // c = 2 + 2^-28 i: 4 + 2^-56 survives in 64 bits but not in 53.
    {Model::kRtDouble, 20, "4.0", "2.0", "3.7252903E-9", {"2.0", "1.0", "0.5"}, 1, 2},
    // The c of the second row, one pass, bounded: R = 1 is not above
    // threshold 1.0, Rt = 1 + 2^-26 is.
    {Model::kClassFromUnroundedRt, 1, "4.0", "1.0", "1.220703125E-4", {"1.0", "0.5", "0.25"},
     -2, -1},
    // After pass 1 ZX is 1.005126953125, with 12 significant bits, so X2e +
    // CX in pass 2 lies exactly halfway between two 32-bit reals. Y2e, about
    // 4E-18, is kept in 64 bits and decides for the lower one; in 53 bits it
    // is lost and the tie goes to the even upper one. Pass 3's Rt then falls
    // either side of RMAX.
    {Model::kAllDouble, 20, "2.65887165", "0.620324492", "9.31322575E-10",
     {"2.0", "1.0", "0.5"}, 4, 3},
    // The same halfway sum with a Y2e of about 2E-20, which the first
    // 64-bit rounding drops, so the tie goes up; a single rounding of the
    // exact sum sees Y2e and goes down.
    {Model::kZxRoundedOnce, 20, "2.65887141", "0.620324492", "5.82076609E-11",
     {"2.0", "1.0", "0.5"}, 3, 4},
    // One pass, bounded: Y2e is just above 2.5 units of the last place of 1,
    // so R = 1 + 3 units, above threshold 1; Y2 rounded to 32 bits is 2.5
    // units exactly, and 1 + Y2 ties to 1 + 2 units, threshold 1 itself.
    {Model::kAllSingle, 1, "4.0", "1.0", "5.45915042E-4", {"1.00000024", "1.0", "0.5"}, -1, -2},
};

TEST(ArithmeticModel, EachOnePointGridCatchesItsWrongModel) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(Name(c.catches));
    std::vector<float> thresholds;
    for (const std::string& t : c.thresholds) thresholds.push_back(std::strtof(t.c_str(), nullptr));
    const Point point{std::strtof(c.cx.c_str(), nullptr), std::strtof(c.cy.c_str(), nullptr),
                      c.max, std::strtof(c.rmax.c_str(), nullptr), thresholds};

    // The row discriminates: the two models give the two values.
    const Outcome right = Evaluate(point, Model::kRight);
    const Outcome wrong = Evaluate(point, c.catches);
    ASSERT_NE(c.right, c.wrong);
    ASSERT_EQ(right.value, c.right);
    ASSERT_EQ(wrong.value, c.wrong);
    ASSERT_TRUE(wrong.exact);
    // And the right model is the literal one of the reference evaluation.
    const reference::Result literal = reference::Evaluate(
        {32, 2, c.max, point.rmax, point.cx, point.cx, point.cy, point.cy, thresholds});
    ASSERT_EQ(literal.values, std::vector<std::int16_t>(64, right.value));
    ASSERT_EQ(literal.minr, right.minr);
    ASSERT_EQ(literal.maxr, right.maxr);

    ScratchDir dir;
    Params p;
    p.max = c.max;
    p.rmax = c.rmax;
    p.xmin = p.xmax = c.cx;
    p.ymin = p.ymax = c.cy;
    p.nst = static_cast<int>(c.thresholds.size());
    dir.write("PLAVEN.INP", ParameterFile(p));
    dir.write("ZIRKO.DAT", CrLfFile(c.thresholds));
    const RunResult r = RunJob(dir);
    ASSERT_EQ(r.status, 1) << r.err;
    const std::string bin = dir.read("PLAVEN.BIN");
    ASSERT_EQ(bin.size(), 144u);
    EXPECT_EQ(ResultValues(bin), std::vector<std::int16_t>(64, static_cast<std::int16_t>(c.right)));
    float minr = -1.0f, maxr = -1.0f;
    ASSERT_TRUE(SummaryValues(r.out, minr, maxr)) << r.out;
    EXPECT_EQ(minr, right.minr);
    EXPECT_EQ(maxr, right.maxr);
  }
}

}  // namespace
}  // namespace e2e
