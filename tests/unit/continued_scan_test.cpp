// What continuing a stopped run rests on: the scan of the points after any
// record, started with R and the summary as the whole scan left them there,
// gives the whole scan's remaining outcomes and values and its summary, to
// the bit (signed zeros and not-a-numbers of the first-equal rule
// included), on the literal path and on the fast one.
#include <gtest/gtest.h>

#include <bit>

#include "../differential/scan_differential.h"

namespace {

using differential::Describe;

bool SameBits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

TEST(ContinuedScan, TheRestAfterAnyRecordEndsAsTheWholeScan) {
  differential::Random rng(90210);
  for (int k = 0; k < 300; ++k) {
    const job::ScanRequest r = differential::RandomRequest(rng, 60000);
    const std::int64_t points = job::PointCount(r);
    if (points < job::NV) continue;
    const std::vector<job::PointOutcome> whole = differential::ScanLiteral(r).outcomes;
    const differential::Summary all = differential::Summarise(r, whole);
    const std::int64_t records = points / job::NV;
    const std::int64_t begin =
        differential::Integer(rng, 0, static_cast<int>(records - 1)) * job::NV;
    const std::vector<job::PointOutcome> prefix(whole.begin(), whole.begin() + begin);
    const differential::Summary before = differential::Summarise(r, prefix);
    job::ScanRequest rest = r;
    if (begin > 0) rest.r_before = whole[static_cast<std::size_t>(begin - 1)].r;
    SCOPED_TRACE(Describe(r) + " from point " + std::to_string(begin));

    differential::Collected literal;
    job::ScanLiteral(rest, differential::CollectInto(literal), begin);
    ASSERT_EQ(literal.outcomes.size(), whole.size() - static_cast<std::size_t>(begin));
    for (std::size_t i = 0; i < literal.outcomes.size(); ++i) {
      const job::PointOutcome& want = whole[static_cast<std::size_t>(begin) + i];
      ASSERT_TRUE(literal.outcomes[i].pass == want.pass && SameBits(literal.outcomes[i].r, want.r))
          << "literal point " << begin + static_cast<std::int64_t>(i);
    }

    std::vector<std::int16_t> values;
    float minr = before.minr, maxr = before.maxr;
    job::ScanValues(rest, begin, points, differential::kSteps, {3, true},
                             [&](const job::ValueStretch& s) {
                               values.insert(values.end(), s.values, s.values + s.count);
                               if (s.count == 0) return;
                               if (s.maxr > maxr) maxr = s.maxr;
                               if (s.minr < minr) minr = s.minr;
                             });
    EXPECT_TRUE(
        std::equal(values.begin(), values.end(), all.values.begin() + begin, all.values.end()));
    EXPECT_TRUE(SameBits(minr, all.minr) && SameBits(maxr, all.maxr))
        << minr << " " << maxr << ", want " << all.minr << " " << all.maxr;
  }
}

}  // namespace
