// Finished values and summary candidates from a scan that ran elsewhere,
// handed to the result blocks and the scan summary in scan order.
#include "job/job.h"

namespace job {

void PutValues(const std::int16_t* values, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) PutValue(values[k]);
}

void FoldBounds(float minr, float maxr) {
  if (minr < Scan.MINR) Scan.MINR = minr;
  if (maxr > Scan.MAXR) Scan.MAXR = maxr;
}

}  // namespace job
