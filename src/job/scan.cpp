// The escape-time scan: z = z^2 + c from z = c for every grid point.
//
// Every operation works in the 80-bit extended format (long double: 64-bit
// significand, round to nearest even, all exceptions masked) and a value is
// rounded to 32 bits only where it is stored into one of the scan's
// variables. The squares of a pass are kept unrounded where they are used
// again; comparisons are ordered, so a not-a-number compares false.
#include "job/job.h"

namespace job {

ScanSummary Scan;

using Extended = long double;

float GridSpacing(float low, float high, std::int32_t count) {
  // count - 1 in 32-bit two's complement, as the integer unit forms it.
  const std::int32_t steps =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(count) - 1u);
  return static_cast<float>((Extended(high) - Extended(low)) / Extended(steps));
}

float GridPosition(std::int32_t index, float spacing, float origin) {
  return static_cast<float>(Extended(index) * Extended(spacing) + Extended(origin));
}

std::int32_t PassCount(std::int32_t max) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(max)));
}

std::int16_t IteratePoint(float cx, float cy, std::int32_t passes, float rmax, float& r) {
  float zx = cx;
  float zy = cy;
  for (std::int32_t iter = 1; iter <= passes; ++iter) {
    const Extended x2e = Extended(zx) * Extended(zx);
    const float x2 = static_cast<float>(x2e);
    const Extended y2e = Extended(zy) * Extended(zy);
    const float new_zy = static_cast<float>(Extended(zx) * 2.0L * Extended(zy) + Extended(cy));
    const float new_zx = static_cast<float>((x2e - y2e) + Extended(cx));
    const Extended rt = y2e + Extended(x2);
    r = static_cast<float>(rt);
    if (rt > Extended(rmax)) return static_cast<std::int16_t>(iter);
    zx = new_zx;
    zy = new_zy;
  }
  return 0;
}

std::int16_t ClassifyBounded(float r, const StepTable& steps, ScanSummary& summary) {
  if (r > summary.MAXR) summary.MAXR = r;
  if (r < summary.MINR) summary.MINR = r;
  std::int32_t k = steps.NST;
  for (std::int32_t i = 1; i < steps.NST; ++i) {
    if (r > steps.Threshold(i)) {
      k = i;
      break;
    }
  }
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(0u - static_cast<std::uint32_t>(k)));
}

void PrepareScan() {
  const JobParameters& p = Parameters;
  Scan.DX = GridSpacing(p.XMIN, p.XMAX, p.NX);
  Scan.DY = GridSpacing(p.YMIN, p.YMAX, p.NY);
  Scan.MAXR = 0.0f;
  Scan.MINR = p.RMAX;
}

void ScanGrid() {
  const JobParameters& p = Parameters;
  const std::int32_t passes = PassCount(p.MAX);
  for (std::int32_t i = 0; i < p.NY; ++i) {
    const float y = GridPosition(i, Scan.DY, p.YMIN);
    for (std::int32_t j = 0; j < p.NX; ++j) {
      const float x = GridPosition(j, Scan.DX, p.XMIN);
      std::int16_t value = IteratePoint(x, y, passes, p.RMAX, Scan.R);
      if (value == 0) value = ClassifyBounded(Scan.R, STEPS, Scan);
      PutValue(value);
    }
  }
}

}  // namespace job
