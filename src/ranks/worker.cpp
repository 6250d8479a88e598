// A worker rank: it takes the grid from rank 0, asks for chunks, computes
// them in its slots with the job's threaded fast scan and sends their values
// back, until rank 0 has answered every request and the last results are
// sent. It reads no file and prints nothing.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>
#include <mpi.h>

#include "host/host.h"
#include "ranks/chunk.h"
#include "ranks/roles.h"
#include "ranks/value_packing.h"

namespace ranks {
namespace {

// The chunks a worker asks for at first: one for each slot and one on its
// way. Over a slow link it asks for more (kMore), up to kMostAsked, so that
// the chunks on their way cover the time an answer takes to come.
constexpr std::int32_t kChunksAsked = kSlots + 1;
constexpr std::int32_t kMostAsked = 32;
// The reply buffers a worker makes at most: a result's send ends only once
// rank 0 has taken it, an answer's time later, and the slots go on meanwhile.
constexpr std::size_t kMostReplies = 16;

using Clock = std::chrono::steady_clock;
constexpr Clock::time_point kUntimed{};

Grid ReceiveGrid() {
  MPI_Status status;
  MPI_Probe(0, kGrid, MPI_COMM_WORLD, &status);
  int count = 0;
  MPI_Get_count(&status, MPI_BYTE, &count);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(count));
  MPI_Recv(bytes.data(), count, MPI_BYTE, 0, kGrid, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  return UnpackGrid(bytes);
}

// A chunk's message on its way back: the header, then the values packed.
// Sent without waiting; the buffer is free again once the send is complete.
class Reply {
 public:
  explicit Reply(std::int64_t largest_chunk)
      : values_(static_cast<std::size_t>(largest_chunk)),
        bytes_(sizeof(ResultHeader) + MostPackedBytes(values_.size())) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() {
    if (request_ != MPI_REQUEST_NULL) MPI_Wait(&request_, MPI_STATUS_IGNORE);
  }

  std::int16_t* Values() { return values_.data(); }
  void Send(const ResultHeader& header, std::int64_t count) {
    std::memcpy(bytes_.data(), &header, sizeof header);
    const std::size_t packed = PackValues(values_.data(), static_cast<std::size_t>(count),
                                          bytes_.data() + sizeof header);
    MPI_Isend(bytes_.data(), static_cast<int>(sizeof header + packed), MPI_BYTE, 0, kResult,
              MPI_COMM_WORLD, &request_);
  }
  // Lets the transfer go on; whether the buffer is free.
  bool Sent() {
    if (request_ == MPI_REQUEST_NULL) return true;
    int done = 0;
    MPI_Test(&request_, &done, MPI_STATUS_IGNORE);
    return done != 0;
  }

 private:
  std::vector<std::int16_t> values_;
  std::vector<unsigned char> bytes_;
  MPI_Request request_ = MPI_REQUEST_NULL;
};

}  // namespace

void RunWorker() {
  // The job's arithmetic, as start-up sets it on rank 0. A host without the
  // exact extended format takes no part: rank 0 and the others share its work.
  host::SetArithmeticControl();
  // The first request goes at once, before the grid: rank 0 waits for it
  // while it joins, so that the connection stands before the scan, and
  // answers it as soon as the grid is sent.
  const std::int32_t first = host::HasExtendedArithmetic() ? kChunksAsked : 0;
  MPI_Send(&first, 1, MPI_INT32_T, 0, kReady, MPI_COMM_WORLD);
  const Grid grid = ReceiveGrid();
  const int threads = job::ThreadsFromEnvironment();
  ChunkSlot slots[kSlots];
  Reply* slot_reply[kSlots] = {};
  Clock::time_point started[kSlots];
  std::vector<std::unique_ptr<Reply>> replies;  // every reply buffer made
  std::vector<Reply*> free_replies, sending;
  std::deque<ChunkOrder> orders;           // chunks received, waiting for a slot
  // The requests not yet answered, each with the time it was made; the first
  // ones' times say nothing of the link (they wait for rank 0's start-up).
  std::deque<Clock::time_point> asked_at(static_cast<std::size_t>(first), kUntimed);
  std::int32_t asked = first;  // the chunks in flight: asked for, queued or computed
  Clock::duration link = Clock::duration::max();  // the shortest wait for an answer
  Clock::duration chunk_time{};                   // the last chunk's computation
  for (;;) {
    bool moved = false;
    for (;;) {
      int arrived = 0;
      MPI_Status status;
      MPI_Iprobe(0, MPI_ANY_TAG, MPI_COMM_WORLD, &arrived, &status);
      if (!arrived) break;
      moved = true;
      if (status.MPI_TAG == kYield) {
        std::int64_t begin = 0;
        MPI_Recv(&begin, sizeof begin, MPI_BYTE, 0, kYield, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        std::erase_if(orders, [begin](const ChunkOrder& order) { return order.begin == begin; });
        continue;
      }
      ChunkOrder order;
      MPI_Recv(&order, sizeof order, MPI_BYTE, 0, status.MPI_TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      if (asked_at.front() != kUntimed) link = std::min(link, Clock::now() - asked_at.front());
      asked_at.pop_front();
      if (status.MPI_TAG == kChunk) orders.push_back(order);
    }
    for (auto it = sending.begin(); it != sending.end();) {
      if (!(*it)->Sent()) {
        ++it;
        continue;
      }
      free_replies.push_back(*it);
      it = sending.erase(it);
    }
    bool busy = !sending.empty();
    for (int k = 0; k < kSlots; ++k) {
      if (!slots[k].Idle() && slots[k].Computed()) {
        const ResultHeader header = slots[k].Collect();
        chunk_time = Clock::now() - started[k];
        slot_reply[k]->Send(header, slots[k].order().end - slots[k].order().begin);
        sending.push_back(slot_reply[k]);
        asked_at.push_back(Clock::now());  // the result asks for the next chunk
        moved = true;
      }
      if (slots[k].Idle() && !orders.empty()) {
        if (free_replies.empty() && replies.size() < kMostReplies) {
          replies.push_back(std::make_unique<Reply>(grid.largest_chunk));
          free_replies.push_back(replies.back().get());
        }
        if (!free_replies.empty()) {
          slot_reply[k] = free_replies.back();
          free_replies.pop_back();
          started[k] = Clock::now();
          slots[k].Start(grid, orders.front(), threads, slot_reply[k]->Values());
          orders.pop_front();
          moved = true;
        }
      }
      busy = busy || !slots[k].Idle();
    }
    // Enough in flight that the slots never wait for the link: while an
    // answer crosses it, each slot gets through link / chunk_time chunks.
    if (first > 0 && chunk_time.count() > 0 && link != Clock::duration::max()) {
      const std::int32_t wanted = std::min<std::int32_t>(
          kMostAsked, kChunksAsked + static_cast<std::int32_t>(kSlots * (link / chunk_time)));
      if (wanted > asked && !asked_at.empty()) {
        const std::int32_t more = wanted - asked;
        MPI_Send(&more, 1, MPI_INT32_T, 0, kMore, MPI_COMM_WORLD);
        for (std::int32_t k = 0; k < more; ++k) asked_at.push_back(Clock::now());
        asked = wanted;
      }
    }
    if (asked_at.empty() && orders.empty() && !busy) break;
    if (!moved) Rest();
  }
  MPI_Send(nullptr, 0, MPI_BYTE, 0, kDone, MPI_COMM_WORLD);
}

}  // namespace ranks
