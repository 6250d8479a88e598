// The grid packed into the bytes of one message, and unpacked again.
#include <cstring>

#include "ranks/grid.h"

namespace ranks {
namespace {

// The fixed part of a packed grid; the thresholds follow it.
struct GridHead {
  job::ScanRequest request;
  std::int32_t nst;
  std::int64_t largest_chunk;
  std::uint64_t threshold_count;
};

}  // namespace

std::vector<unsigned char> PackGrid(const Grid& grid) {
  const std::vector<float>& thresholds = grid.steps.thresholds;
  const GridHead head{grid.request, grid.steps.NST, grid.largest_chunk, thresholds.size()};
  std::vector<unsigned char> bytes(sizeof head + thresholds.size() * sizeof(float));
  std::memcpy(bytes.data(), &head, sizeof head);
  if (!thresholds.empty()) {
    std::memcpy(bytes.data() + sizeof head, thresholds.data(), thresholds.size() * sizeof(float));
  }
  return bytes;
}

Grid UnpackGrid(const std::vector<unsigned char>& bytes) {
  GridHead head;
  std::memcpy(&head, bytes.data(), sizeof head);
  Grid grid{head.request, {head.nst, {}}, head.largest_chunk};
  std::vector<float>& thresholds = grid.steps.thresholds;
  thresholds.resize(head.threshold_count);
  if (head.threshold_count > 0) {
    std::memcpy(thresholds.data(), bytes.data() + sizeof head,
                head.threshold_count * sizeof(float));
  }
  return grid;
}

}  // namespace ranks
