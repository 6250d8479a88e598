// The grid as the ranks pass it on, and the computation of one chunk.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>

#include "host/host.h"
#include "ranks/share.h"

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

std::int64_t NextChunkPoints(std::int64_t left, int ranks) {
  const std::int64_t records_left = (left + job::NV - 1) / job::NV;
  const std::int64_t records =
      std::clamp<std::int64_t>(records_left / (std::int64_t{ranks} * 4), kFewestRecords, kMostRecords);
  return std::min(records * job::NV, left);
}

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
  header = {begin, minr, maxr};
}

ChunkSlot::~ChunkSlot() {
  if (thread_.joinable()) thread_.join();
}

void ChunkSlot::Start(const Grid& grid, const ChunkOrder& order, int threads,
                      std::int16_t* values) {
  order_ = order;
  computed_.store(false);
  // The slot's thread, and the scan's threads it starts, block every signal:
  // the break stays with the calling thread.
  const host::AllSignalsHeld held;
  thread_ = std::thread([this, &grid, threads, values] {
    ComputeChunk(grid, order_.begin, order_.end, threads, values, header_);
    computed_.store(true, std::memory_order_release);
  });
}

ResultHeader ChunkSlot::Collect() {
  thread_.join();
  computed_.store(false);
  return header_;
}

void Rest() { std::this_thread::sleep_for(std::chrono::microseconds(200)); }

}  // namespace ranks
