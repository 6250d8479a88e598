// A chunk's values packed for the way back to rank 0: every pattern comes
// back exactly, never takes more than the plain form and its form byte, runs
// shrink, noise goes plain; bytes that are not a packing are refused without
// a value written past the chunk.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ranks/value_packing.h"

namespace {

using ranks::MostPackedBytes;
using ranks::PackValues;
using ranks::UnpackValues;
using Values = std::vector<std::int16_t>;
using Bytes = std::vector<unsigned char>;

// The runs `value` x `length`, one after another.
Values Runs(std::initializer_list<std::pair<int, std::size_t>> runs) {
  Values values;
  for (const auto& [value, length] : runs) values.insert(values.end(), length, static_cast<std::int16_t>(value));
  return values;
}

// 16-bit noise from a fixed seed: no two neighbours alike, steps of any size.
Values Noise(std::size_t count, std::uint32_t seed) {
  Values values;
  std::int16_t before = 0;
  while (values.size() < count) {
    seed = seed * 1664525u + 1013904223u;
    const auto value = static_cast<std::int16_t>(seed >> 16);
    if (value == before) continue;
    values.push_back(value);
    before = value;
  }
  return values;
}

// A picture's row: the set's inside (-3) beside a band of escape counts that
// climb and fall by steps of one, each held for ten points.
Values PictureLike(std::size_t count) {
  Values values;
  for (std::size_t k = 0; values.size() < count; ++k) {
    const std::size_t phase = k % 400;
    const int value = phase < 100 ? -3 : 4 + static_cast<int>((phase < 250 ? phase - 100 : 400 - phase) / 10);
    values.push_back(static_cast<std::int16_t>(value));
  }
  return values;
}

Values Concat(Values a, const Values& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Pack(const Values& values) {
  Bytes bytes(MostPackedBytes(values.size()));
  bytes.resize(PackValues(values.data(), values.size(), bytes.data()));
  return bytes;
}

struct RoundTrip {
  const char* name;
  Values values;
  std::size_t most_bytes;  // what the packing may take at most
};

const std::vector<RoundTrip>& RoundTrips() {
  static const std::vector<RoundTrip> cases = {
      {"Nothing", {}, 1},
      {"OneZero", {0}, 2},
      {"OneSmallest", {INT16_MIN}, 3},
      {"OneLargest", {INT16_MAX}, 3},
      {"OneLongRun", Runs({{7, 65536}}), 5},
      {"InsideTheSetOnly", Runs({{-3, 65536}}), 5},
      // Run lengths where their number needs one byte more.
      {"RunLengthsAtByteEdges",
       Runs({{1, 2}, {2, 129}, {3, 130}, {4, 16385}, {5, 16386}, {6, 1}, {7, 3}}), 30},
      // Steps where the run code needs one byte more, both ways.
      {"StepsAtByteEdges",
       Runs({{31, 2}, {-1, 2}, {31, 1}, {-1, 1}, {4094, 5}, {-2, 5}, {4095, 1}, {-1, 1},
             {8191, 3}, {-1, 1}}),
       30},
      // The largest steps there are, both ways.
      {"LargestStepsInRuns",
       Runs({{INT16_MIN, 2}, {INT16_MAX, 2}, {INT16_MIN, 2}, {INT16_MAX, 2}, {INT16_MIN, 3}}),
       MostPackedBytes(11)},
      {"PictureRow", PictureLike(65536), MostPackedBytes(65536) / 8},
      // The worst case: nothing repeats and steps are large.
      {"Noise", Noise(65536, 1), MostPackedBytes(65536)},
      {"NoiseThenARun", Concat(Noise(1000, 2), Runs({{5, 64000}})), 3100},
      {"ARunThenNoise", Concat(Runs({{5, 64000}}), Noise(1000, 3)), 3100},
      {"AlternatingNeighbours", Runs({{0, 1}, {1, 1}, {0, 1}, {1, 1}, {0, 1}, {1, 1}}), 7},
  };
  return cases;
}

void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class ValuePacking : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(ValuePacking, ComesBackExactlyInBoundedBytes) {
  const RoundTrip& c = GetParam();
  const Bytes bytes = Pack(c.values);
  EXPECT_LE(bytes.size(), MostPackedBytes(c.values.size()));
  EXPECT_LE(bytes.size(), c.most_bytes);
  // A guard after the chunk shows any value written past it.
  constexpr std::int16_t kGuard = 0x5A5A;
  Values back(c.values.size() + 1, kGuard);
  ASSERT_TRUE(UnpackValues(bytes.data(), bytes.size(), back.data(), c.values.size()));
  EXPECT_EQ(back.back(), kGuard);
  back.pop_back();
  EXPECT_EQ(back, c.values);
}

TEST(ValuePacking, NoiseGoesPlainAndRunsShrink) {
  EXPECT_EQ(Pack(Noise(4096, 9)).size(), MostPackedBytes(4096));
  EXPECT_LT(Pack(Runs({{100, 4096}})).size(), 8u);
}

INSTANTIATE_TEST_SUITE_P(Ranks, ValuePacking, ::testing::ValuesIn(RoundTrips()),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes that are not a packing of the count asked for.
struct Refusal {
  const char* name;
  std::function<Bytes()> bytes;
  std::size_t count;
};

// A packing in the runs form of 1000 values: 1 x 300, 2 x 700.
Bytes TwoRuns() { return Pack(Runs({{1, 300}, {2, 700}})); }

const std::vector<Refusal>& Refusals() {
  static const std::vector<Refusal> cases = {
      {"NoBytes", [] { return Bytes{}; }, 0},
      {"UnknownForm", [] { return Bytes{7, 0}; }, 1},
      {"PlainOneByteShort", [] { Bytes b = Pack(Noise(50, 4)); b.pop_back(); return b; }, 50},
      {"PlainOneByteOver", [] { Bytes b = Pack(Noise(50, 4)); b.push_back(0); return b; }, 50},
      {"RunsCutShort", [] { Bytes b = TwoRuns(); b.pop_back(); return b; }, 1000},
      {"RunsWithBytesAfter", [] { Bytes b = TwoRuns(); b.push_back(0); return b; }, 1000},
      {"MoreValuesThanAsked", TwoRuns, 999},
      {"FewerValuesThanAsked", TwoRuns, 1001},
      // From 0 a step of +40000 (zig-zag 80000, doubled: 160000) leaves 16 bits.
      {"ValueBeyond16Bits", [] { return Bytes{1, 0x80, 0xE2, 0x09}; }, 1},
      // A run of 2 + 5 values where 4 are asked.
      {"RunPastTheChunk", [] { return Bytes{1, 3, 5}; }, 4},
      // A number of ten groups.
      {"NumberTooLong", [] { return Bytes{1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}; }, 1},
      // A run code beyond the largest step there is.
      {"RunCodeTooLarge", [] { return Bytes{1, 0xFF, 0xFF, 0x7F}; }, 1},
  };
  return cases;
}

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class ValueUnpacking : public ::testing::TestWithParam<Refusal> {};

TEST_P(ValueUnpacking, RefusesWithoutWritingPastTheChunk) {
  const Refusal& c = GetParam();
  const Bytes bytes = c.bytes();
  constexpr std::int16_t kGuard = 0x5A5A;
  Values back(c.count + 16, kGuard);
  EXPECT_FALSE(UnpackValues(bytes.data(), bytes.size(), back.data(), c.count));
  for (std::size_t k = c.count; k < back.size(); ++k) ASSERT_EQ(back[k], kGuard) << k;
}

INSTANTIATE_TEST_SUITE_P(Ranks, ValueUnpacking, ::testing::ValuesIn(Refusals()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
