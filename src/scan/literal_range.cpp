// A range of grid points with the literal sub-steps, one point after
// another: the fast scan's path on a processor without the vector lanes.
#include <cassert>

#include "scan/scan.h"
#include "scan/scan_internal.h"

namespace job {

void IterateRangeLiteral(const ScanRequest& request, std::int64_t begin, std::int64_t end,
                         PointOutcome* outcomes, ScanStats& stats, const float*) {
  assert(request.passes >= 1);
  for (std::int64_t index = begin; index < end; ++index) {
    const GridPoint c = PointAt(request, index);
    float r = request.r_before;  // P >= 1: the first pass stores it
    const std::int16_t pass = IteratePoint(c.cx, c.cy, request.passes, request.rmax, r);
    outcomes[index - begin] = {pass, r};
    stats.passes += static_cast<std::uint64_t>(pass != 0 ? pass : request.passes);
  }
}

}  // namespace job
