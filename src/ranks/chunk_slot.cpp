// A chunk slot: one chunk computed on threads of its own.
#include "host/host.h"
#include "ranks/chunk.h"

namespace ranks {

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

}  // namespace ranks
