// The computation of one chunk: its values and its MINR and MAXR
// candidates.
#include <limits>
#include <new>

#include "ranks/chunk.h"

namespace ranks {

void ComputeChunk(const Grid& grid, std::int64_t begin, std::int64_t end, int threads,
                  std::int16_t* values, ResultHeader& header) {
  float minr = std::numeric_limits<float>::infinity();
  float maxr = -std::numeric_limits<float>::infinity();
  std::size_t filled = 0;
  const auto take = [&](const job::ValueStretch& stretch) {
    if (stretch.count == 0) return;
    std::copy_n(stretch.values, stretch.count, values + filled);
    filled += stretch.count;
    if (stretch.maxr > maxr) maxr = stretch.maxr;
    if (stretch.minr < minr) minr = stretch.minr;
  };
  const job::ScanStats stats = job::ScanValues(grid.request, begin, end, grid.steps,
                                               {.threads = threads, .lanes = true}, take);
  // A chunk the scan has no memory for ends the rank as it did before the
  // scan said so.
  if (stats.lacked_memory) throw std::bad_alloc();
  header.begin = begin;
  header.minr = minr;
  header.maxr = maxr;
}

}  // namespace ranks
