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
// At most a window of points is in flight, so memory does not depend on the
// grid; a request that finds the window full waits until the oldest chunks
// are written, or takes an overdue chunk. The window is counted in points,
// not chunks: the small chunks towards the end, many of them out at a time
// over a slow link, leave room for rank 0's own.
//
// A chunk that is not back within kOverdueFactor times the usual time of
// the chunks lately come back (at least kLeastOverdue) is overdue: it goes
// again to the next rank that asks (rank 0's own slots included), so that a
// stopped or slowed worker holds nothing up. The first result of a chunk is
// used and any later one ignored: both hold the same bytes.
//
// Once every chunk is handed out, or sooner once rank 0 alone would compute
// what is left within the link's part of a worker's round trip, each worker
// has its stop, which names the chunks it holds beyond those its slots are
// on: rank 0 does those itself (the worker starts none it has not started
// when the stop comes), and the rest of the grid; an idle slot of rank 0
// takes the newest chunk still out once all is handed out. Over a slow link
// the results of a worker's last chunks, and its word that it is done,
// would otherwise come long after rank 0 runs out of work.
//
// The ranks part with MPI_Finalize only when every worker has had its stop
// and sent back every chunk it held, which rank 0 waits for a while
// (kPartingGrace); a worker that has not (stopped, or still on a chunk done
// elsewhere) is left to the launcher, which ends it when rank 0 ends.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <deque>
#include <list>
#include <optional>
#include <mpi.h>
#include <vector>

#include "ranks/chunk.h"
#include "ranks/chunk_sizes.h"
#include "ranks/recent_times.h"
#include "ranks/roles.h"
#include "ranks/value_packing.h"

namespace ranks {
namespace {

// The largest chunks in flight per rank (the window, 4 MB of values a
// rank): room for the chunks each rank holds at a time (a worker asks for
// eight at first), and for those completed behind an earlier chunk still
// out. Over a slow link a worker's first results come slowly (a new
// connection's window opens only as data crosses it), and rank 0 goes on
// meanwhile; memory still does not depend on the grid.
constexpr std::size_t kWindowPerRank = 32;

// Overdue: out for longer than kOverdueFactor times the median time of
// the last kTimesKept chunks that came back (chunk sizes change slowly, and
// neighbouring chunks take alike), and never sooner than kLeastOverdue,
// which a busy machine's pauses do not reach.
constexpr int kOverdueFactor = 4;
constexpr std::size_t kTimesKept = 16;
constexpr std::chrono::milliseconds kLeastOverdue{100};

// How long rank 0 waits, once every record is written, for the workers to
// be done so that the ranks part together (a worker's first request comes
// within moments of the grid); a worker that is not done by then (stopped,
// or far behind on a chunk done elsewhere) is left to the launcher.
constexpr std::chrono::seconds kPartingGrace{2};

using Clock = std::chrono::steady_clock;

struct PendingChunk {
  ChunkOrder order;
  std::vector<std::int16_t> values;
  ResultHeader header;
  bool complete = false;
  Clock::time_point handed_at;  // when it was last handed out
  bool again = false;           // waiting to be handed out again
};

// A chunk a worker holds: its number, its first point, its points and when
// it was sent.
struct Held {
  std::int64_t number;
  std::int64_t begin;
  std::int64_t points;
  Clock::time_point sent;
};

class HandOut {
 public:
  HandOut(const Grid& grid, int workers)
      : grid_(grid),
        workers_(workers),
        points_(job::PointCount(grid.request)),
        window_(kWindowPerRank * (static_cast<std::size_t>(workers) + 1)),
        held_(static_cast<std::size_t>(workers) + 1),
        more_asked_(static_cast<std::size_t>(workers) + 1, 0),
        threads_(job::ThreadsFromEnvironment()),
        link_times_(static_cast<std::size_t>(workers) + 1),
        paces_(static_cast<std::size_t>(workers) + 1) {
    for (std::vector<std::int16_t>& values : own_values_) {
      values.resize(static_cast<std::size_t>(grid.largest_chunk));
    }
  }

  // Hands out and writes the whole grid; returns whether every worker is
  // done with it (has had its stop and sent back all it held).
  bool Run() {
    const std::vector<unsigned char> bytes = PackGrid(grid_);
    for (int worker = 1; worker <= workers_; ++worker) {
      MPI_Send(bytes.data(), static_cast<int>(bytes.size()), MPI_BYTE, worker, kGrid,
               MPI_COMM_WORLD);
    }
    for (;;) {
      bool moved = false;
      while (Serve()) moved = true;
      if (!ended_ && (AllHandedOut() || OwnShareCoversTheLink())) EndHandOut();
      moved = TakeArrived() || moved;
      moved = CollectOwn() || moved;
      WriteCompleted();
      job::SendWaitingRecords();
      if (AllHandedOut() && pending_.empty() && waiting_.empty()) break;
      FindOverdue();
      moved = AnswerWaiting() || moved;
      moved = StartOwn() || moved;
      if (!moved) Rest();
    }
    // The workers' last messages: requests that crossed the stop, the
    // results of chunks done here too, and that each is done.
    const Clock::time_point written = Clock::now();
    const Clock::duration grace = std::max<Clock::duration>(OverdueAfter().value_or(kPartingGrace), kPartingGrace);
    while (!EveryWorkerDone() && Clock::now() - written < grace) {
      bool moved = false;
      while (Serve()) moved = true;
      moved = TakeArrived() || moved;
      if (!moved) Rest();
    }
    return EveryWorkerDone();
  }

  // Whether every worker has said it is done: it has had its stop and sent
  // back every chunk it kept.
  bool EveryWorkerDone() const { return done_ == workers_; }

 private:
  // Handles one message from a worker, if one has come. A result is
  // received while the loop goes on (over a slow link its values take a
  // while), and the request it makes, if any, is answered at once.
  bool Serve() {
    MPI_Status status;
    MPI_Message message;
    int arrived = 0;
    MPI_Improbe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &arrived, &message, &status);
    if (!arrived) return false;
    const int worker = status.MPI_SOURCE;
    int count = 0;
    MPI_Get_count(&status, MPI_BYTE, &count);
    if ((status.MPI_TAG == kReady || status.MPI_TAG == kMore) && count == sizeof(std::int32_t)) {
      std::int32_t asked = 0;
      MPI_Mrecv(&asked, count, MPI_BYTE, &message, MPI_STATUS_IGNORE);
      // The window makes room for a worker that keeps more chunks in
      // flight (as many as it has out at most), and as much again for the
      // chunks rank 0 completes while the oldest of them is out.
      if (status.MPI_TAG == kMore) {
        std::int32_t& more = more_asked_[static_cast<std::size_t>(worker)];
        const std::int32_t room = std::min(asked, kMostAsked - more);
        window_ += 2 * static_cast<std::size_t>(std::max(room, 0));
        more += asked;
      }
      for (std::int32_t k = 0; k < asked; ++k) Answer(worker);
    } else if (status.MPI_TAG == kWarm && count == static_cast<int>(kWarmPieceBytes)) {
      warming_.resize(kWarmPieceBytes);
      MPI_Mrecv(warming_.data(), count, MPI_BYTE, &message, MPI_STATUS_IGNORE);
    } else if (status.MPI_TAG == kDone && count == 0) {
      MPI_Mrecv(nullptr, 0, MPI_BYTE, &message, MPI_STATUS_IGNORE);
      ++done_;
    } else if (status.MPI_TAG == kResult || status.MPI_TAG == kResultOnly) {
      incoming_.push_back({worker, std::vector<unsigned char>(static_cast<std::size_t>(count)),
                           MPI_REQUEST_NULL});
      Incoming& result = incoming_.back();
      MPI_Imrecv(result.bytes.data(), count, MPI_BYTE, &message, &result.request);
      if (status.MPI_TAG == kResult) Answer(worker);
    } else {
      // Only a worker of another build could send this.
      MPI_Abort(MPI_COMM_WORLD, 255);
    }
    return true;
  }

  // The results whose values have come.
  bool TakeArrived() {
    bool taken = false;
    for (auto it = incoming_.begin(); it != incoming_.end();) {
      int done = 0;
      MPI_Test(&it->request, &done, MPI_STATUS_IGNORE);
      if (!done) {
        ++it;
        continue;
      }
      TakeResult(it->worker, it->bytes);
      it = incoming_.erase(it);
      taken = true;
    }
    return taken;
  }

  // A worker's result, for one of the chunks it holds (its slots may finish
  // them in any order). A chunk completed before, here or elsewhere, keeps
  // its first result.
  void TakeResult(int worker, const std::vector<unsigned char>& bytes) {
    ResultHeader header;
    if (bytes.size() < sizeof header) MPI_Abort(MPI_COMM_WORLD, 255);
    std::memcpy(&header, bytes.data(), sizeof header);
    std::vector<Held>& held = held_[static_cast<std::size_t>(worker)];
    auto found = std::find_if(held.begin(), held.end(),
                              [&](const Held& chunk) { return chunk.begin == header.begin; });
    if (found == held.end()) MPI_Abort(MPI_COMM_WORLD, 255);
    const std::int64_t number = found->number;
    const std::size_t from = static_cast<std::size_t>(worker);
    link_times_[from].Add(Clock::now() - found->sent - std::chrono::nanoseconds(header.held_ns));
    paces_[from].Add(found->points, std::chrono::nanoseconds(header.computed_ns));
    held.erase(found);
    if (number < next_to_write_ || ChunkNumbered(number).complete) return;
    PendingChunk& chunk = ChunkNumbered(number);
    if (!UnpackValues(bytes.data() + sizeof header, bytes.size() - sizeof header,
                      chunk.values.data(), chunk.values.size())) {
      MPI_Abort(MPI_COMM_WORLD, 255);
    }
    Complete(chunk, header);
  }

  void Complete(PendingChunk& chunk, const ResultHeader& header) {
    chunk.header = header;
    chunk.complete = true;
    times_.Add(Clock::now() - chunk.handed_at);
  }

  PendingChunk& ChunkNumbered(std::int64_t number) {
    return pending_[static_cast<std::size_t>(number - next_to_write_)];
  }
  const PendingChunk& ChunkNumbered(std::int64_t number) const {
    return pending_[static_cast<std::size_t>(number - next_to_write_)];
  }

  // Answers a request: an overdue chunk or the next chunk; it waits while
  // the window is full. Once the hand-out has ended a request has no
  // answer: the stop that ends it stands for all of them.
  void Answer(int worker) {
    if (ended_) return;
    if (const std::int64_t again = TakeOverdue(worker); again >= 0) {
      Send(worker, again);
    } else if (AllHandedOut()) {
      return;
    } else if (WindowHasRoom()) {
      Send(worker, HandOutNext());
    } else {
      waiting_.push_back(worker);
    }
  }

  void Send(int worker, std::int64_t number) {
    PendingChunk& chunk = ChunkNumbered(number);
    chunk.handed_at = Clock::now();
    held_[static_cast<std::size_t>(worker)].push_back(
        {number, chunk.order.begin, chunk.order.end - chunk.order.begin, chunk.handed_at});
    MPI_Send(&chunk.order, sizeof chunk.order, MPI_BYTE, worker, kChunk, MPI_COMM_WORLD);
  }

  bool AllHandedOut() const { return handed_points_ == points_; }

  // Whether the next chunk fits in the window, beside the chunks in flight
  // or waiting to be written.
  bool WindowHasRoom() const {
    const std::int64_t next = NextChunkPoints(points_ - handed_points_, workers_ + 1);
    return pending_points_ + next <= static_cast<std::int64_t>(window_) * grid_.largest_chunk;
  }

  // The next chunk, in the window; returns its number.
  std::int64_t HandOutNext() {
    const std::int64_t begin = handed_points_;
    handed_points_ += NextChunkPoints(points_ - begin, workers_ + 1);
    PendingChunk chunk;
    chunk.order = {begin, handed_points_};
    chunk.values.resize(static_cast<std::size_t>(handed_points_ - begin));
    pending_points_ += handed_points_ - begin;
    chunk.handed_at = Clock::now();
    pending_.push_back(std::move(chunk));
    return next_to_write_ + static_cast<std::int64_t>(pending_.size()) - 1;
  }

  // Once the last chunk is handed out (or rank 0's own share covers the
  // link), each worker has its stop, the last message it gets, which asks it
  // to leave the chunks it holds beyond those its slots are on (the oldest
  // kSlots) to rank 0. Rank 0 does them,
  // the newest first; a worker starts none that it has not started when the
  // stop comes, and over a slow link their results would come back long
  // after rank 0 runs out of work. The first result of each chunk is used.
  void EndHandOut() {
    ended_ = true;
    // Rank 0's time for what it keeps, once the paces are known; a chunk
    // goes to it, the newest first, while it would finish it no later than
    // the worker would finish what it holds and send it back. Over a fast
    // link the worker keeps most of what it holds (rank 0 would otherwise
    // compute it alone while the worker stands idle), over a slow one rank
    // 0 takes it all.
    std::optional<Clock::duration> own = TimeOfTheRest();
    std::vector<std::int64_t> taken;
    for (int worker = 1; worker <= workers_; ++worker) {
      const std::size_t w = static_cast<std::size_t>(worker);
      std::vector<const Held*> movable;  // beyond those its slots are on, oldest first
      // The worker's time for them and for its last results to cross.
      std::optional<Clock::duration> theirs = link_times_[w].Median();
      std::size_t running = 0;
      for (const Held& held : held_[w]) {
        // A chunk done elsewhere may be written already.
        if (held.number < next_to_write_ || ChunkNumbered(held.number).complete) continue;
        if (++running <= static_cast<std::size_t>(kSlots)) continue;
        movable.push_back(&held);
        const std::optional<Clock::duration> time = Time(paces_[w], held.points);
        theirs = theirs && time ? std::optional(*theirs + *time) : std::nullopt;
      }
      std::vector<std::int64_t> left;  // the first points of the chunks to leave
      for (auto it = movable.rbegin(); it != movable.rend(); ++it) {
        const Held& held = **it;
        if (own && theirs) {
          const Clock::duration mine = *Time(own_times_, held.points);
          if (*own + mine > *theirs) break;
          *own += mine;
          *theirs -= *Time(paces_[w], held.points);
        }
        left.push_back(held.begin);
        PendingChunk& chunk = ChunkNumbered(held.number);
        if (chunk.again) continue;
        chunk.again = true;
        taken.push_back(held.number);
      }
      MPI_Send(left.data(), static_cast<int>(left.size() * sizeof(std::int64_t)), MPI_BYTE, worker,
               kStop, MPI_COMM_WORLD);
    }
    // Newest first.
    overdue_.insert(overdue_.begin(), taken.begin(), taken.end());
  }

  // The time of a chunk of `points` among kSlots slots at work, as `times`
  // holds it, or none while it is not known.
  static std::optional<Clock::duration> Time(const ChunkTimes<kTimesKept>& times,
                                             std::int64_t points) {
    const std::optional<Clock::duration> time = times.Of(points);
    if (!time) return std::nullopt;
    return *time / kSlots;
  }

  // Rank 0's time for the points not handed out, in the chunks it would
  // cut them into, or none while its pace is not known.
  std::optional<Clock::duration> TimeOfTheRest() const {
    if (!own_times_.Of(0)) return std::nullopt;
    Clock::duration total{};
    for (std::int64_t left = points_ - handed_points_; left > 0;) {
      const std::int64_t points = NextChunkPoints(left, workers_ + 1);
      total += *Time(own_times_, points);
      left -= points;
    }
    return total;
  }

  // Whether rank 0 would compute what a stop now leaves to it (the points
  // not handed out, and the chunks the workers hold beyond those their slots
  // are on) within the link's part of a worker's round trip: then the
  // workers' last results, and their word that they are done, cross the
  // link while rank 0 still computes, not after it.
  bool OwnShareCoversTheLink() const {
    std::optional<Clock::duration> link;  // the slowest worker's
    for (int worker = 1; worker <= workers_; ++worker) {
      const std::optional<Clock::duration> its =
          link_times_[static_cast<std::size_t>(worker)].Median();
      if (its && (!link || *its > *link)) link = its;
    }
    std::optional<Clock::duration> own = TimeOfTheRest();
    if (!link || !own) return false;
    for (int worker = 1; worker <= workers_; ++worker) {
      std::size_t running = 0;
      for (const Held& held : held_[static_cast<std::size_t>(worker)]) {
        if (held.number < next_to_write_) continue;
        const PendingChunk& chunk = ChunkNumbered(held.number);
        if (chunk.complete || ++running <= static_cast<std::size_t>(kSlots)) continue;
        *own += *Time(own_times_, held.points);
      }
    }
    return *own <= *link;
  }

  // For an idle slot of rank 0 once all is handed out and nothing is
  // overdue: the newest chunk still out that rank 0 is not on, or -1. Its
  // result here may come before the worker's, whose crosses the link.
  std::int64_t NewestUnfinished() const {
    for (std::size_t k = pending_.size(); k-- > 0;) {
      const std::int64_t number = next_to_write_ + static_cast<std::int64_t>(k);
      if (pending_[k].complete || OnOwnSlot(number)) continue;
      return number;
    }
    return -1;
  }

  bool OnOwnSlot(std::int64_t number) const {
    for (int k = 0; k < kSlots; ++k) {
      if (!slots_[k].Idle() && own_[k] == number) return true;
    }
    return false;
  }

  // The time after which a chunk out is overdue, or none while no chunk
  // has come back.
  std::optional<Clock::duration> OverdueAfter() const {
    const std::optional<Clock::duration> usual = times_.Median();
    if (!usual) return std::nullopt;
    return std::max<Clock::duration>(kOverdueFactor * *usual, kLeastOverdue);
  }

  // Marks the chunks out too long to be handed out again.
  void FindOverdue() {
    const std::optional<Clock::duration> after = OverdueAfter();
    if (!after) return;
    const Clock::time_point now = Clock::now();
    for (std::size_t k = 0; k < pending_.size(); ++k) {
      PendingChunk& chunk = pending_[k];
      if (chunk.complete || chunk.again || now - chunk.handed_at < *after) continue;
      chunk.again = true;
      overdue_.push_back(next_to_write_ + static_cast<std::int64_t>(k));
    }
  }

  // An overdue chunk for `worker` (one it does not hold; -1 for rank 0's
  // slots), or -1.
  std::int64_t TakeOverdue(int worker) {
    for (auto it = overdue_.begin(); it != overdue_.end();) {
      const std::int64_t number = *it;
      if (number < next_to_write_ || ChunkNumbered(number).complete) {
        it = overdue_.erase(it);
        continue;
      }
      const bool holds =
          worker >= 0 && std::any_of(held_[static_cast<std::size_t>(worker)].begin(),
                                     held_[static_cast<std::size_t>(worker)].end(),
                                     [&](const Held& chunk) { return chunk.number == number; });
      if (holds) {
        ++it;
        continue;
      }
      overdue_.erase(it);
      ChunkNumbered(number).again = false;
      return number;
    }
    return -1;
  }

  // The requests that waited, while there is an answer for them.
  bool AnswerWaiting() {
    bool answered = false;
    for (std::size_t n = waiting_.size(); n > 0; --n) {
      const int worker = waiting_.front();
      waiting_.pop_front();
      const std::size_t before = waiting_.size();
      Answer(worker);
      answered = answered || waiting_.size() == before;
    }
    return answered;
  }

  // Rank 0's own share: overdue chunks and the next chunks into its idle
  // slots, while the window has room.
  bool StartOwn() {
    bool started = false;
    for (int k = 0; k < kSlots; ++k) {
      if (!slots_[k].Idle()) continue;
      std::int64_t number = TakeOverdue(-1);
      if (number < 0 && AllHandedOut()) number = NewestUnfinished();
      if (number < 0) {
        if (AllHandedOut() || !WindowHasRoom()) continue;
        number = HandOutNext();
      }
      own_[k] = number;
      PendingChunk& chunk = ChunkNumbered(number);
      chunk.handed_at = Clock::now();
      own_started_[k] = chunk.handed_at;
      slots_[k].Start(grid_, chunk.order, threads_, own_values_[k].data());
      started = true;
    }
    return started;
  }

  bool CollectOwn() {
    bool collected = false;
    for (int k = 0; k < kSlots; ++k) {
      if (slots_[k].Idle() || !slots_[k].Computed()) continue;
      const ResultHeader header = slots_[k].Collect();
      collected = true;
      own_times_.Add(slots_[k].order().end - slots_[k].order().begin,
                     Clock::now() - own_started_[k]);
      if (own_[k] < next_to_write_ || ChunkNumbered(own_[k]).complete) continue;
      PendingChunk& chunk = ChunkNumbered(own_[k]);
      std::copy_n(own_values_[k].data(), chunk.values.size(), chunk.values.data());
      Complete(chunk, header);
    }
    return collected;
  }

  // The complete chunks at the head, into the result blocks and the summary.
  void WriteCompleted() {
    while (!pending_.empty() && pending_.front().complete) {
      const PendingChunk& chunk = pending_.front();
      job::PutStretch(chunk.values.data(), chunk.values.size(), chunk.header.minr,
                      chunk.header.maxr);
      pending_points_ -= static_cast<std::int64_t>(chunk.values.size());
      pending_.pop_front();
      ++next_to_write_;
    }
  }

  const Grid& grid_;
  const int workers_;
  const std::int64_t points_;
  std::size_t window_;  // in largest chunks
  bool ended_ = false;  // every worker has had its stop
  std::int64_t pending_points_ = 0;  // the points of the chunks in pending_
  std::vector<std::vector<Held>> held_;  // the chunks each worker holds
  std::vector<std::int32_t> more_asked_;  // the chunks each worker asked for with kMore
  const int threads_;
  // The points before those of the chunks handed out: from the first point
  // the scan stage computes (after a checkpoint's records) on.
  std::int64_t handed_points_ = job::ScanBegin();
  std::int64_t next_to_write_ = 0;  // the number of the oldest chunk not yet written
  int done_ = 0;  // the workers that said they are done
  std::deque<PendingChunk> pending_;  // chunks next_to_write_ on, in order
  std::deque<int> waiting_;           // workers whose request waits
  std::deque<std::int64_t> overdue_;  // chunks to hand out again, oldest first
  RecentTimes<kTimesKept> times_;       // how long chunks took, from their hand-out
  // The link's part of each worker's round trips, and what each worker's
  // slots and rank 0's took for their chunks.
  std::vector<RecentTimes<kTimesKept>> link_times_;
  std::vector<ChunkTimes<kTimesKept>> paces_;
  ChunkTimes<kTimesKept> own_times_;
  // A result on its way in.
  struct Incoming {
    int worker;
    std::vector<unsigned char> bytes;
    MPI_Request request;
  };
  std::list<Incoming> incoming_;
  std::vector<unsigned char> warming_;  // where a worker's warming is dropped
  // The values of rank 0's slots, declared before the slots: a slot still
  // on a chunk done elsewhere is waited for before they go.
  std::vector<std::int16_t> own_values_[kSlots];
  ChunkSlot slots_[kSlots];
  std::int64_t own_[kSlots] = {};  // the chunk each of rank 0's slots computes
  Clock::time_point own_started_[kSlots];
};

}  // namespace

void ScanOnRanks() {
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  const job::ScanRequest request = job::JobScanRequest();
  const Grid grid{request, job::STEPS, NextChunkPoints(job::PointCount(request), size)};
  // Once every worker is done, the ranks part, and rank 0 goes on with the
  // job alone.
  if (HandOut(grid, size - 1).Run()) MPI_Finalize();
}

}  // namespace ranks
