// The fast scan's window of bands when the cores are busy: the workers are
// preempted at any point, the calling thread hands on the bands as fast as
// they complete, and every band's room is reused many times over. Several
// scans side by side on more threads than the machine has cores must each
// give the literal scan's outcomes; each holds its first band until its
// workers have filled the window and one waits for its slot.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "../differential/scan_differential.h"

namespace {

TEST(ScanWindow, ScansSideBySideOnBusyCoresMatchTheLiteralScan) {
  // 2048 by 256 cheap points: 16384 records, 64 bands of the longest room
  // on 2 threads, eight times the bands the window holds.
  job::ScanRequest r;
  r.nx = 2048, r.ny = 256, r.passes = 20, r.rmax = 4.0f;
  r.xmin = -2.0f, r.ymin = -1.2f;
  r.dx = job::GridSpacing(-2.0f, 0.6f, 2048);
  r.dy = job::GridSpacing(-1.2f, 1.2f, 256);
  const differential::Collected literal = differential::ScanLiteral(r);
  const unsigned scans = std::max(4u, std::thread::hardware_concurrency());
  for (int round = 0; round < 4; ++round) {
    std::vector<differential::Collected> fast(scans);
    std::vector<std::thread> side_by_side;
    for (unsigned k = 0; k < scans; ++k) {
      side_by_side.emplace_back(
          [&, k] { fast[k] = differential::ScanHoldingTheWindow(r, {2, k % 2 == 0}); });
    }
    for (std::thread& t : side_by_side) t.join();
    for (unsigned k = 0; k < scans; ++k) {
      EXPECT_EQ(differential::Difference(r, literal, fast[k]), "") << "round " << round << " scan " << k;
      if (differential::ScansHaveWorkers()) {
        EXPECT_GT(fast[k].slot_waits, 0u) << "round " << round << " scan " << k
                                          << ": no worker waited for its slot";
      }
    }
  }
}

}  // namespace
