// A worker rank: it asks rank 0 for chunks, takes the grid, computes the
// chunks in its slots with the job's threaded fast scan and sends their
// values back, until the stop has come and the last results are sent. It
// reads no file and prints nothing.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <vector>
#include <mpi.h>

#include "host/host.h"
#include "ranks/chunk.h"
#include "ranks/recent_times.h"
#include "ranks/roles.h"
#include "ranks/value_packing.h"

namespace ranks {
namespace {

// The chunks a worker asks for at first: four rounds of its slots, enough
// to keep them busy until the answers to its first results come over a
// slow link, before it knows how long answers take. Then it keeps as much
// work in flight (queued, or asked for and on its way) as its slots get
// through while an answer crosses the link, and a chunk more for each
// slot: a result asks for the next chunk while there is less, and kMore
// asks for several, up to kMostAsked requests out. More than that would
// only wait in the queue, and at the end come back late.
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

// The warming of the connection to rank 0 (kWarm), sent without waiting
// right after the first request, while rank 0 starts the job; complete once
// the worker is done.
class Warming {
 public:
  explicit Warming(bool takes_part) {
    if (!takes_part) return;
    for (MPI_Request& request : requests_) {
      MPI_Isend(kWarmPiece.data(), static_cast<int>(kWarmPiece.size()), MPI_BYTE, 0, kWarm,
                MPI_COMM_WORLD, &request);
    }
  }
  Warming(const Warming&) = delete;
  Warming& operator=(const Warming&) = delete;
  ~Warming() {
    MPI_Waitall(static_cast<int>(requests_.size()), requests_.data(), MPI_STATUSES_IGNORE);
  }

 private:
  static constexpr std::array<unsigned char, kWarmPieceBytes> kWarmPiece{};
  std::array<MPI_Request, kWarmPieces> requests_ = MakeNullRequests();

  static std::array<MPI_Request, kWarmPieces> MakeNullRequests() {
    std::array<MPI_Request, kWarmPieces> requests;
    requests.fill(MPI_REQUEST_NULL);
    return requests;
  }
};

// A worker's life after its first request: chunks in, results out.
class Worker {
 public:
  Worker(const Grid& grid, std::int32_t first)
      : grid_(grid),
        threads_(job::ThreadsFromEnvironment()),
        asked_at_(static_cast<std::size_t>(first), kUntimed) {}

  void Run() {
    for (;;) {
      bool moved = Receive();
      FreeSentReplies();
      for (int k = 0; k < kSlots; ++k) {
        moved = SendComputed(k) || moved;
        moved = StartNext(k) || moved;
      }
      AskMore();
      if (stopped_ && orders_.empty() && Idle()) break;
      if (!moved) Rest();
    }
    MPI_Send(nullptr, 0, MPI_BYTE, 0, kDone, MPI_COMM_WORLD);
  }

 private:
  // The messages from rank 0 that have come: chunks, and the stop.
  bool Receive() {
    bool received = false;
    for (;;) {
      int arrived = 0;
      MPI_Status status;
      MPI_Iprobe(0, MPI_ANY_TAG, MPI_COMM_WORLD, &arrived, &status);
      if (!arrived) return received;
      received = true;
      if (status.MPI_TAG == kStop) {
        TakeStop(status);
      } else if (status.MPI_TAG == kChunk && !asked_at_.empty()) {
        ChunkOrder order;
        MPI_Recv(&order, sizeof order, MPI_BYTE, 0, kChunk, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        if (asked_at_.front() != kUntimed) waits_.Add(Clock::now() - asked_at_.front());
        asked_at_.pop_front();
        orders_.push_back({order, Clock::now()});
        last_points_ = order.end - order.begin;
      } else {
        // Only rank 0 of another build could send this.
        MPI_Abort(MPI_COMM_WORLD, 255);
      }
    }
  }

  // The stop, with the first points of the chunks to leave to rank 0.
  void TakeStop(const MPI_Status& status) {
    int count = 0;
    MPI_Get_count(&status, MPI_BYTE, &count);
    std::vector<std::int64_t> left(static_cast<std::size_t>(count) / sizeof(std::int64_t));
    MPI_Recv(left.data(), count, MPI_BYTE, 0, kStop, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    std::erase_if(orders_, [&left](const Order& order) {
      return std::find(left.begin(), left.end(), order.order.begin) != left.end();
    });
    stopped_ = true;
    asked_at_.clear();
  }

  void FreeSentReplies() {
    for (auto it = sending_.begin(); it != sending_.end();) {
      if (!(*it)->Sent()) {
        ++it;
        continue;
      }
      free_replies_.push_back(*it);
      it = sending_.erase(it);
    }
  }

  // Slot k's chunk, once computed, on its way to rank 0, asking for the
  // next while the work in flight falls short (each one until the answers'
  // waits are known).
  bool SendComputed(int k) {
    ChunkSlot& slot = slots_[k];
    if (slot.Idle() || !slot.Computed()) return false;
    ResultHeader header = slot.Collect();
    const Clock::time_point now = Clock::now();
    header.held_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - came_[k]).count();
    header.computed_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - started_[k]).count();
    const std::int64_t points = slot.order().end - slot.order().begin;
    const std::chrono::duration<double> took = now - started_[k];
    if (took.count() > 0.0) pace_ = kSlots * static_cast<double>(points) / took.count();
    const double wanted = Wanted();
    const bool ask = !stopped_ && (orders_.empty() || wanted < 0.0 || InFlight() < wanted);
    slot_reply_[k]->Send(header, points, ask ? kResult : kResultOnly);
    sending_.push_back(slot_reply_[k]);
    if (ask) asked_at_.push_back(Clock::now());
    return true;
  }

  // The next chunk queued into idle slot k, with a reply buffer for it.
  bool StartNext(int k) {
    if (!slots_[k].Idle() || orders_.empty()) return false;
    if (free_replies_.empty() && replies_.size() < kMostReplies) {
      replies_.push_back(std::make_unique<Reply>(grid_.largest_chunk));
      free_replies_.push_back(replies_.back().get());
    }
    if (free_replies_.empty()) return false;
    slot_reply_[k] = free_replies_.back();
    free_replies_.pop_back();
    started_[k] = Clock::now();
    came_[k] = orders_.front().came;
    slots_[k].Start(grid_, orders_.front().order, threads_, slot_reply_[k]->Values());
    orders_.pop_front();
    return true;
  }

  // Short of a chunk or more in flight: as many more as make it up.
  void AskMore() {
    const double short_by = Wanted() - InFlight();
    const auto out = static_cast<std::int32_t>(asked_at_.size());
    if (stopped_ || last_points_ == 0 || short_by < static_cast<double>(last_points_) ||
        out >= kMostAsked) {
      return;
    }
    const auto more = static_cast<std::int32_t>(
        std::min<double>(short_by / static_cast<double>(last_points_), kMostAsked - out));
    MPI_Send(&more, 1, MPI_INT32_T, 0, kMore, MPI_COMM_WORLD);
    asked_at_.insert(asked_at_.end(), static_cast<std::size_t>(more), Clock::now());
  }

  bool Idle() const {
    if (!sending_.empty()) return false;
    return std::all_of(std::begin(slots_), std::end(slots_),
                       [](const ChunkSlot& slot) { return slot.Idle(); });
  }

  // The points in flight beyond the slots' chunks: queued, and asked for
  // (about as large as the last chunk each).
  double InFlight() const {
    std::int64_t points = static_cast<std::int64_t>(asked_at_.size()) * last_points_;
    for (const Order& order : orders_) points += order.order.end - order.order.begin;
    return static_cast<double>(points);
  }

  // The points to keep in flight, or a negative number while the answers'
  // waits or the pace are not known yet.
  double Wanted() const {
    const std::optional<Clock::duration> wait = waits_.Median();
    if (pace_ <= 0.0 || !wait) return -1.0;
    return pace_ * std::chrono::duration<double>(*wait).count() +
           static_cast<double>(kSlots * last_points_);
  }

  const Grid& grid_;
  const int threads_;
  ChunkSlot slots_[kSlots];
  Reply* slot_reply_[kSlots] = {};
  Clock::time_point started_[kSlots];
  Clock::time_point came_[kSlots];  // when the order of each slot's chunk came
  std::vector<std::unique_ptr<Reply>> replies_;  // every reply buffer made
  std::vector<Reply*> free_replies_, sending_;
  // A chunk received, waiting for a slot, and when it came.
  struct Order {
    ChunkOrder order;
    Clock::time_point came;
  };
  std::deque<Order> orders_;
  // The requests not yet answered, each with the time it was made; the first
  // ones' times say nothing of the link (they wait for rank 0's start-up).
  std::deque<Clock::time_point> asked_at_;
  RecentTimes<kWaitsKept> waits_;  // how long the last answers took to come
  // Whether the stop has come: rank 0 has no chunk left to hand out, sends
  // nothing more, and answers no request still out.
  bool stopped_ = false;
  // The worker's pace, in points a second over its slots, from its last
  // chunk; and the points of the last chunk it was given.
  double pace_ = 0.0;
  std::int64_t last_points_ = 0;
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
  const Warming warming(first > 0);
  const Grid grid = ReceiveGrid();
  Worker(grid, first).Run();
}

}  // namespace ranks
