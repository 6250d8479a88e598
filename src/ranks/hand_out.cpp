// Rank 0's scan stage: the grid goes to every worker, the chunks are handed
// out on request, rank 0 computes chunks itself in between, and the values
// go to the result blocks in scan order.
//
// Each chunk's MINR and MAXR candidates come from a summary that started
// empty; folding them in scan order (the smaller MINR, the larger MAXR, the
// earlier one when they compare equal) gives the summary of the literal
// scan, signed zeros and not-a-number values included. The values reach
// PutStretch chunk by chunk as soon as the chunk and every chunk before it are
// complete, so the records are written in order and a failing write leaves
// the whole records before it, as in a run on one process.
//
// Rank 0's own chunks are computed in slots of their own, so that its
// calling thread keeps serving the workers and writing meanwhile.
//
// At most a window of chunks is in flight, so memory does not depend on the
// grid; a request that finds the window full waits until the oldest chunks
// are written. Every request is answered (a chunk, or the stop once all are
// handed out) before the ranks part, so no worker is left waiting.
#include <algorithm>
#include <cstring>
#include <deque>
#include <mpi.h>
#include <vector>

#include "ranks/share.h"

namespace ranks {
namespace {

struct PendingChunk {
  ChunkOrder order;
  std::vector<std::int16_t> values;
  ResultHeader header;
  bool complete = false;
};

class HandOut {
 public:
  HandOut(const Grid& grid, int workers)
      : grid_(grid),
        workers_(workers),
        points_(job::PointCount(grid.request)),
        window_(8 * (static_cast<std::size_t>(workers) + 1)),
        held_(static_cast<std::size_t>(workers) + 1),
        threads_(job::ThreadsFromEnvironment()) {}

  void Run() {
    const std::vector<unsigned char> bytes = PackGrid(grid_);
    for (int worker = 1; worker <= workers_; ++worker) {
      MPI_Send(bytes.data(), static_cast<int>(bytes.size()), MPI_BYTE, worker, kGrid,
               MPI_COMM_WORLD);
    }
    for (;;) {
      bool moved = false;
      while (Serve()) moved = true;
      moved = CollectOwn() || moved;
      WriteCompleted();
      job::PutValues(nullptr, 0);  // the records that have waited go to the file
      if (AllHandedOut() && pending_.empty() && ready_ == workers_ && waiting_.empty()) break;
      moved = StartOwn() || moved;
      if (!moved) Rest();
    }
  }

 private:
  // Handles one message from a worker, if one has come.
  bool Serve() {
    MPI_Status status;
    int arrived = 0;
    MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &arrived, &status);
    if (!arrived) return false;
    const int worker = status.MPI_SOURCE;
    int count = 0;
    MPI_Get_count(&status, MPI_BYTE, &count);
    message_.resize(static_cast<std::size_t>(count));
    MPI_Recv(message_.data(), count, MPI_BYTE, worker, status.MPI_TAG, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
    if (status.MPI_TAG == kReady && count == sizeof(std::int32_t)) {
      std::int32_t asked = 0;
      std::memcpy(&asked, message_.data(), sizeof asked);
      ++ready_;
      for (std::int32_t k = 0; k < asked; ++k) Answer(worker);
    } else if (status.MPI_TAG == kResult) {
      TakeResult(worker);
      Answer(worker);
    } else {
      // Only a worker of another build could send this.
      MPI_Abort(MPI_COMM_WORLD, 255);
    }
    return true;
  }

  // A worker's result, for one of the chunks it holds (its slots may finish
  // them in any order).
  void TakeResult(int worker) {
    ResultHeader header;
    if (message_.size() < sizeof header) MPI_Abort(MPI_COMM_WORLD, 255);
    std::memcpy(&header, message_.data(), sizeof header);
    std::vector<std::int64_t>& held = held_[static_cast<std::size_t>(worker)];
    auto found = std::find_if(held.begin(), held.end(), [&](std::int64_t number) {
      return ChunkNumbered(number).order.begin == header.begin;
    });
    if (found == held.end()) MPI_Abort(MPI_COMM_WORLD, 255);
    PendingChunk& chunk = ChunkNumbered(*found);
    held.erase(found);
    const std::size_t count = chunk.values.size();
    if (message_.size() != sizeof header + count * sizeof(std::int16_t)) MPI_Abort(MPI_COMM_WORLD, 255);
    std::memcpy(chunk.values.data(), message_.data() + sizeof header, count * sizeof(std::int16_t));
    chunk.header = header;
    chunk.complete = true;
  }

  PendingChunk& ChunkNumbered(std::int64_t number) {
    return pending_[static_cast<std::size_t>(number - next_to_write_)];
  }

  // Answers a request: the next chunk, or the stop once all are handed out;
  // it waits while the window is full.
  void Answer(int worker) {
    if (!AllHandedOut() && pending_.size() >= window_) {
      waiting_.push_back(worker);
      return;
    }
    if (AllHandedOut()) {
      MPI_Send(nullptr, 0, MPI_BYTE, worker, kStop, MPI_COMM_WORLD);
      return;
    }
    const std::int64_t chunk = HandOutNext();
    held_[worker].push_back(chunk);
    const ChunkOrder& order = pending_.back().order;
    MPI_Send(&order, sizeof order, MPI_BYTE, worker, kChunk, MPI_COMM_WORLD);
  }

  bool AllHandedOut() const { return handed_points_ == points_; }

  // The next chunk, in the window; returns its number.
  std::int64_t HandOutNext() {
    const std::int64_t begin = handed_points_;
    handed_points_ += NextChunkPoints(points_ - begin, workers_ + 1);
    pending_.push_back({{begin, handed_points_},
                        std::vector<std::int16_t>(static_cast<std::size_t>(handed_points_ - begin)),
                        {},
                        false});
    return next_to_write_ + static_cast<std::int64_t>(pending_.size()) - 1;
  }

  // Rank 0's own share: the next chunks into its idle slots, while the
  // window has room.
  bool StartOwn() {
    bool started = false;
    for (int k = 0; k < kSlots; ++k) {
      if (!slots_[k].Idle() || AllHandedOut() || pending_.size() >= window_) continue;
      own_[k] = HandOutNext();
      PendingChunk& chunk = pending_.back();  // a deque keeps it in place
      slots_[k].Start(grid_, chunk.order, threads_, chunk.values.data());
      started = true;
    }
    return started;
  }

  bool CollectOwn() {
    bool collected = false;
    for (int k = 0; k < kSlots; ++k) {
      if (slots_[k].Idle() || !slots_[k].Computed()) continue;
      PendingChunk& chunk = ChunkNumbered(own_[k]);
      chunk.header = slots_[k].Collect();
      chunk.complete = true;
      collected = true;
    }
    return collected;
  }

  // The complete chunks at the head, into the result blocks and the summary;
  // then the requests that waited for room.
  void WriteCompleted() {
    while (!pending_.empty() && pending_.front().complete) {
      const PendingChunk& chunk = pending_.front();
      job::PutStretch(chunk.values.data(), chunk.values.size(), chunk.header.minr,
                      chunk.header.maxr);
      pending_.pop_front();
      ++next_to_write_;
    }
    while (!waiting_.empty() && (pending_.size() < window_ || AllHandedOut())) {
      const int worker = waiting_.front();
      waiting_.pop_front();
      Answer(worker);
    }
  }

  const Grid& grid_;
  const int workers_;
  const std::int64_t points_;
  const std::size_t window_;
  std::vector<std::vector<std::int64_t>> held_;  // the chunks each worker holds
  const int threads_;
  // The points before those of the chunks handed out: from the first point
  // the scan stage computes (after a checkpoint's records) on.
  std::int64_t handed_points_ = job::ScanBegin();
  std::int64_t next_to_write_ = 0;  // the number of the oldest chunk not yet written
  int ready_ = 0;
  std::deque<PendingChunk> pending_;  // chunks next_to_write_ on, in order
  std::deque<int> waiting_;           // workers whose request waits for room
  std::vector<unsigned char> message_;
  ChunkSlot slots_[kSlots];
  std::int64_t own_[kSlots] = {};  // the chunk each of rank 0's slots computes
};

}  // namespace

void ScanOnRanks() {
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  const job::ScanRequest request = job::JobScanRequest();
  const Grid grid{request, job::STEPS, NextChunkPoints(job::PointCount(request), size)};
  HandOut(grid, size - 1).Run();
  // Every worker has had its stop: the ranks part, and rank 0 goes on with
  // the job alone.
  MPI_Finalize();
}

}  // namespace ranks
