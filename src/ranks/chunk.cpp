// The computation of one chunk: its values and its MINR and MAXR
// candidates.
#include <limits>

#include "ranks/chunk.h"

namespace ranks {

void ComputeChunk(const Grid& grid, std::int64_t begin, std::int64_t end, int threads,
                  std::int16_t* values, ResultHeader& header) {
  job::ScanSummary summary;
  summary.MINR = std::numeric_limits<float>::infinity();
  summary.MAXR = -std::numeric_limits<float>::infinity();
  std::size_t filled = 0;
  job::ScanFastRange(grid.request, begin, end, {.threads = threads, .lanes = true},
                     [&](const job::PointOutcome* outcomes, std::size_t count) {
                       for (std::size_t k = 0; k < count; ++k) {
                         std::int16_t value = outcomes[k].pass;
                         if (value == 0) value = job::ClassifyBounded(outcomes[k].r, grid.steps, summary);
                         values[filled++] = value;
                       }
                     });
  header = {begin, summary.MINR, summary.MAXR};
}

}  // namespace ranks
