// A run that continues after the records of a checkpoint: the summary as
// it stood after them, and the scan from the next point on.
#include <algorithm>
#include <bit>

#include "checkpoint/checkpoint.h"
#include "job/job.h"
#include "scan/scan.h"

namespace job {

void ContinueSummary() {
  if (checkpoint::ContinuedRecords() == 0) return;
  const checkpoint::Summary s = checkpoint::ContinuedSummary();
  Scan.MINR = std::bit_cast<float>(s.minr);
  Scan.MAXR = std::bit_cast<float>(s.maxr);
  Scan.R = std::bit_cast<float>(s.r);
}

std::int64_t ScanBegin() {
  // The inputs are the checkpoint's, so its records are within the grid;
  // the bound only keeps the scan's range well formed.
  const std::uint64_t records =
      std::min<std::uint64_t>(checkpoint::ContinuedRecords(),
                              static_cast<std::uint64_t>(PointCount(JobScanRequest())) / NV);
  return static_cast<std::int64_t>(records) * NV;
}

}  // namespace job
