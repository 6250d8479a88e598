// A worker rank: it takes the grid from rank 0, asks for chunks, computes
// them in its slots with the job's threaded fast scan and sends their values
// back, until rank 0 has answered every request and the last results are
// sent. It reads no file and prints nothing.
#include <algorithm>
#include <array>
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

// The chunks a worker asks for at first: four rounds of its slots, enough
// to keep them busy until the answers to its first results come over a
// slow link, before it knows how long answers take. Then it keeps as much work in flight (queued, or asked for and on its
// way) as its slots get through while an answer crosses the link, and a
// chunk more for each slot: a result asks for the next chunk while there is
// less, and kMore asks for several, up to kMostAsked requests out. More
// than that would only wait in the queue, and at the end come back late.
constexpr std::int32_t kChunksAsked = 4 * kSlots;
// The answers' waits a worker plans with: the median of the last few. The
// shortest would leave the slots waiting whenever results queue on the
// link (a connection's window opens only as data crosses it).
constexpr std::size_t kWaitsKept = 8;
// The reply buffers a worker makes at most: a result's send ends only once
// rank 0 has taken it, an answer's time later, and the slots go on meanwhile.
constexpr std::size_t kMostReplies = 16;

using Clock = std::chrono::steady_clock;
constexpr Clock::time_point kUntimed{};

// How long the last answers took to come, from the request.
class AnswerWaits {
 public:
  void Add(Clock::duration wait) { waits_[taken_++ % kWaitsKept] = wait; }
  bool Known() const { return taken_ > 0; }
  Clock::duration Median() const {
    const std::size_t kept = std::min(taken_, kWaitsKept);
    std::array<Clock::duration, kWaitsKept> sorted = waits_;
    std::nth_element(sorted.begin(), sorted.begin() + kept / 2, sorted.begin() + kept);
    return sorted[kept / 2];
  }

 private:
  std::array<Clock::duration, kWaitsKept> waits_{};
  std::size_t taken_ = 0;
};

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
  void Send(const ResultHeader& header, std::int64_t count, int tag) {
    std::memcpy(bytes_.data(), &header, sizeof header);
    const std::size_t packed = PackValues(values_.data(), static_cast<std::size_t>(count),
                                          bytes_.data() + sizeof header);
    MPI_Isend(bytes_.data(), static_cast<int>(sizeof header + packed), MPI_BYTE, 0, tag,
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
  AnswerWaits waits;
  // Whether the stop has come: rank 0 has no chunk left to hand out, sends
  // nothing more, and answers no request still out.
  bool stopped = false;
  // The worker's pace, in points a second over its slots, from its last
  // chunk; and the points of the last chunk it was given.
  double pace = 0.0;
  std::int64_t last_points = 0;
  // The points in flight beyond the slots' chunks: queued, and asked for
  // (about as large as the last chunk each).
  const auto in_flight = [&] {
    std::int64_t points = static_cast<std::int64_t>(asked_at.size()) * last_points;
    for (const ChunkOrder& order : orders) points += order.end - order.begin;
    return static_cast<double>(points);
  };
  // The points to keep in flight, or a negative number while the link or
  // the pace is not known yet.
  const auto wanted = [&] {
    if (pace <= 0.0 || !waits.Known()) return -1.0;
    return pace * std::chrono::duration<double>(waits.Median()).count() +
           static_cast<double>(kSlots * last_points);
  };
  for (;;) {
    bool moved = false;
    for (;;) {
      int arrived = 0;
      MPI_Status status;
      MPI_Iprobe(0, MPI_ANY_TAG, MPI_COMM_WORLD, &arrived, &status);
      if (!arrived) break;
      moved = true;
      if (status.MPI_TAG == kStop) {
        // The stop, with the first points of the chunks to leave to rank 0.
        int count = 0;
        MPI_Get_count(&status, MPI_BYTE, &count);
        std::vector<std::int64_t> left(static_cast<std::size_t>(count) / sizeof(std::int64_t));
        MPI_Recv(left.data(), count, MPI_BYTE, 0, kStop, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        std::erase_if(orders, [&left](const ChunkOrder& order) {
          return std::find(left.begin(), left.end(), order.begin) != left.end();
        });
        stopped = true;
        asked_at.clear();
        continue;
      }
      ChunkOrder order;
      MPI_Recv(&order, sizeof order, MPI_BYTE, 0, kChunk, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      if (asked_at.front() != kUntimed) waits.Add(Clock::now() - asked_at.front());
      asked_at.pop_front();
      orders.push_back(order);
      last_points = order.end - order.begin;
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
        const std::int64_t points = slots[k].order().end - slots[k].order().begin;
        const std::chrono::duration<double> took = Clock::now() - started[k];
        if (took.count() > 0.0) pace = kSlots * static_cast<double>(points) / took.count();
        // Until the answers' waits are known, each result asks for one.
        const double want = wanted();
        const bool ask = !stopped && (orders.empty() || want < 0.0 || in_flight() < want);
        slot_reply[k]->Send(header, points, ask ? kResult : kResultOnly);
        sending.push_back(slot_reply[k]);
        if (ask) asked_at.push_back(Clock::now());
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
    // Short of a chunk or more: as many more as make it up.
    if (const double short_by = wanted() - in_flight();
        !stopped && last_points > 0 && short_by >= static_cast<double>(last_points) &&
        asked_at.size() < static_cast<std::size_t>(kMostAsked)) {
      const auto more = static_cast<std::int32_t>(std::min<double>(
          short_by / static_cast<double>(last_points),
          static_cast<double>(kMostAsked - static_cast<std::int32_t>(asked_at.size()))));
      MPI_Send(&more, 1, MPI_INT32_T, 0, kMore, MPI_COMM_WORLD);
      for (std::int32_t k = 0; k < more; ++k) asked_at.push_back(Clock::now());
    }
    if (stopped && orders.empty() && !busy) break;
    if (!moved) Rest();
  }
  MPI_Send(nullptr, 0, MPI_BYTE, 0, kDone, MPI_COMM_WORLD);
}

}  // namespace ranks
