// The size of the next chunk.
#include <algorithm>

#include "job/job.h"
#include "ranks/chunk_sizes.h"

namespace ranks {

std::int64_t NextChunkPoints(std::int64_t left, int ranks) {
  const std::int64_t records_left = (left + job::NV - 1) / job::NV;
  // With 4 ranks and 1600 records left, 1600 / 16 gives 100.
  const std::int64_t records = std::clamp<std::int64_t>(
      records_left / (std::int64_t{ranks} * kChunksPerShare), kFewestRecords, kMostRecords);
  // The lower clamp can ask for more than is left; with nothing left this gives 0.
  return std::min(records * job::NV, left);
}

}  // namespace ranks
