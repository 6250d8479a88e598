// The literal arithmetic of one grid point: z = z^2 + c from z = c.
//
// Every operation works in the 80-bit extended format (long double: 64-bit
// significand, round to nearest even, all exceptions masked) and a value is
// rounded to 32 bits only where it is stored into one of the scan's
// variables. The squares of a pass are kept unrounded where they are used
// again; comparisons are ordered, so a not-a-number compares false.
#include "scan/scan.h"
#include "scan/scan_internal.h"

namespace job {

using Extended = long double;

bool IteratePass(float& zx, float& zy, float cx, float cy, float rmax, float& r) {
  const Extended x2e = Extended(zx) * Extended(zx);
  const float x2 = static_cast<float>(x2e);
  const Extended y2e = Extended(zy) * Extended(zy);
  const float new_zy = static_cast<float>(Extended(zx) * 2.0L * Extended(zy) + Extended(cy));
  const float new_zx = static_cast<float>((x2e - y2e) + Extended(cx));
  const Extended rt = y2e + Extended(x2);
  r = static_cast<float>(rt);
  if (rt > Extended(rmax)) return true;
  zx = new_zx;
  zy = new_zy;
  return false;
}

std::int16_t IteratePoint(float cx, float cy, std::int32_t passes, float rmax, float& r) {
  float zx = cx;
  float zy = cy;
  for (std::int32_t iter = 1; iter <= passes; ++iter) {
    if (IteratePass(zx, zy, cx, cy, rmax, r)) return static_cast<std::int16_t>(iter);
  }
  return 0;
}

}  // namespace job
