// What the ranks share: the grid a job hands out, the messages between rank
// 0 and the workers, and the computation of one chunk.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "job/job.h"
#include "scan/scan.h"

namespace ranks {

// Message tags. A worker's first message is kReady, carrying how many chunks
// it asks for at a time (0: it takes no part); each kResult brings back one
// chunk and asks for one more. Rank 0 answers every request with kChunk or,
// once every chunk is handed out, with kStop.
enum Tag : int { kGrid = 1, kReady = 2, kResult = 3, kChunk = 4, kStop = 5 };

// The chunks a rank computes at a time (see ChunkSlot).
constexpr int kSlots = 2;

// The chunks a worker asks for at a time: one for each slot and one on its
// way.
constexpr std::int32_t kChunksAsked = kSlots + 1;

// The grid of a job: the scan request, the step table and the points of
// the largest chunk.
struct Grid {
  job::ScanRequest request;
  job::StepTable steps;
  std::int64_t largest_chunk = 0;
};

std::vector<unsigned char> PackGrid(const Grid& grid);
Grid UnpackGrid(const std::vector<unsigned char>& bytes);

// Chunk sizes, in records: a quarter of each rank's even share of the
// records still to hand out, from 32 to 2048 records. Large chunks while
// much is left keep the messages few; smaller ones towards the end let the
// ranks finish together, however deep the last region is.
constexpr std::int64_t kFewestRecords = 32;
constexpr std::int64_t kMostRecords = 2048;

// The points of the next chunk when `left` points of the grid are still to
// hand out: whole records, or all that is left.
std::int64_t NextChunkPoints(std::int64_t left, int ranks);

// A chunk handed to a worker: the scan-order points [begin, end).
struct ChunkOrder {
  std::int64_t begin = 0;
  std::int64_t end = 0;
};

// A computed chunk on its way back: its first point and its MINR and MAXR
// candidates, followed by its values.
struct ResultHeader {
  std::int64_t begin = 0;
  float minr = 0.0f;
  float maxr = 0.0f;
};

// The values of the points [begin, end) into values[0 .. end - begin), the
// bounded points classified against a summary that starts empty (MINR
// +infinity, MAXR -infinity), whose MINR and MAXR are returned in `header`.
void ComputeChunk(const Grid& grid, std::int64_t begin, std::int64_t end, int threads,
                  std::int16_t* values, ResultHeader& header);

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

// A short rest of the calling thread when there is nothing to do but wait
// for a message or a slot.
void Rest();

// Rank 0's scan stage, in place of job::ScanGrid.
void ScanOnRanks();

// A worker's whole life after joining: the grid, its chunks, the stop.
void RunWorker();

}  // namespace ranks
