// The computation of one chunk, and the slots that compute chunks on
// threads of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "ranks/grid.h"
#include "ranks/protocol.h"

namespace ranks {

// The values of the points [begin, end) into values[0 .. end - begin), the
// bounded points classified against a summary that starts empty (MINR
// +infinity, MAXR -infinity), whose MINR and MAXR are returned in `header`.
void ComputeChunk(const Grid& grid, std::int64_t begin, std::int64_t end, int threads,
                  std::int16_t* values, ResultHeader& header);

// The chunks a rank computes at a time (see ChunkSlot).
constexpr int kSlots = 2;

// A chunk computed on threads of its own (the job's fast scan on `threads`
// threads), so that the calling thread stays free to talk to the other
// ranks and to write. Signals stay with the calling thread. A rank keeps two
// slots busy: while one chunk's last bands finish, the other chunk uses the
// cores they leave idle.
class ChunkSlot {
 public:
  ChunkSlot() = default;
  ~ChunkSlot();
  ChunkSlot(const ChunkSlot&) = delete;
  ChunkSlot& operator=(const ChunkSlot&) = delete;

  bool Idle() const { return !thread_.joinable(); }
  void Start(const Grid& grid, const ChunkOrder& order, int threads, std::int16_t* values);
  // Once the chunk is computed: its header; the slot is idle again.
  bool Computed() const { return computed_.load(std::memory_order_acquire); }
  ResultHeader Collect();
  const ChunkOrder& order() const { return order_; }

 private:
  std::thread thread_;
  std::atomic<bool> computed_{false};
  ChunkOrder order_;
  ResultHeader header_;
};

}  // namespace ranks
