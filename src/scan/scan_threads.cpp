// The fast scan: the grid cut into bands of whole records, iterated on
// worker threads, handed on in scan order by the calling thread, which
// makes bands itself while it has none to hand on when the workers would
// otherwise take every CPU.
//
// The calling thread alone runs the sink (for the job: the record writes of
// statement 143 and the summary), so the job's state and the run's I/O are
// never touched by a worker, and the values, the summary and the records
// come out exactly as in the literal order. The workers also finish their
// bands' values (step classes and the MINR and MAXR candidates), so handing
// a band on is only copying its values into records.
//
// Bands are handed out one after another as workers ask for them, each
// sized from the work: about kBandPasses passes by the passes per point of
// the bands just made (shallow rows get long bands, deep ones short, and a
// grid whose depth changes from row to row follows it), never more than a
// share of what is left, so that the last bands are small and no worker
// idles at the end, yet not below kLeastBandPasses, so that the end is not
// a crowd of tiny bands that cost more to hand on than to make.
//
// A band goes to a slot of a ring of slots, so memory does not depend on
// the grid size; a band is claimed only once its slot is free (the band a
// ring earlier handed on), and a worker that finds it taken waits before it
// claims, so that no band waits on a thread that waits. Waiting is blocking
// on a condition, with a wake-up only for the one that waits: the calling
// thread for the band it hands on next, a worker for the slot of the next
// band (after looking again for a short while, since the slot is usually
// freed soon).
//
// Workers block every signal: the break reaches the calling thread, as in a
// run without workers. A failure report or the break ends the process while
// workers run; they hold nothing but their bands. Threads start with the
// floating-point control state of the thread that creates them. A thread
// the system does not give (a process limit, no memory for its stack)
// leaves the scan to the workers that did start, or to the calling thread
// alone; the outcomes are the same.
//
// Memory the system refuses ends nothing by itself: the slots of fewer
// threads, then shorter bands on the calling thread alone, down to one
// record; only with no room even for that does the scan hand on nothing
// and say so (ScanStats::lacked_memory). All of it is taken before the
// first band, so a scan that starts to hand on finishes. Neither the
// scan's own allocations nor its threads' starts throw, so that they need
// no room for an exception when the system has none left.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <type_traits>

#include "host/host.h"
#include "scan/scan.h"
#include "scan/scan_internal.h"

namespace job {
namespace {

using RangeIterator = void (*)(const ScanRequest&, std::int64_t, std::int64_t, PointOutcome*,
                               ScanStats&, const float*);

// The longest band, in records: its values take 16 KiB and its outcomes
// 64 KiB, so a ring of slots stays small beside the caches, and the calling
// thread hands on at least every 8192 points where points take few passes.
constexpr std::int64_t kMostBandRecords = 256;
constexpr std::int64_t kMaxBandPoints = kMostBandRecords * NV;
constexpr double kBandPasses = 1 << 21;  // about 1 ms of one thread's work
// A band is at most this share of what is left per thread: the last bands
// of a scan are short, so no worker idles at the end behind a long one.
constexpr std::int64_t kSharesPerThread = 4;
// But no shorter than this work (about 0.1 ms of one thread's): handing a
// band on takes the calling thread a wake-up and a few microseconds, so
// bands much shorter than this leave all threads waiting on it.
constexpr double kLeastBandPasses = kBandPasses / 8;
// Slots of the ring per thread: how far a worker may run ahead of the band
// handed on, enough to ride over a neighbour's slow band without memory
// that grows with the grid.
constexpr std::int64_t kSlotsPerThread = 4;
// The calling thread, when it makes bands too, makes this part of a band's
// length: every band it makes holds up the hand-on of the others' bands.
constexpr std::int64_t kCallerPart = 4;
// A worker's stack: its deepest calls (a band's lanes, finishing its
// values) take under 16 KiB, and the rest is room for the larger frames of
// a sanitizer build. The system's default of megabytes is address space
// that the process would unmap again at the end, one thread at a time.
constexpr std::size_t kWorkerStack = std::size_t{256} << 10;

// A band handed on: its finished values, and its outcomes for the tests
// and the benchmarks that look at them. An empty band (count 0) is the
// sink's idle call.
struct Band {
  ValueStretch stretch;
  const PointOutcome* outcomes = nullptr;
};
using BandSink = std::function<void(const Band&)>;

// What every band of a scan needs beside its points: the sink, the step
// table its values are finished under, the grid's column table, whether
// the sink looks at the outcomes, and the tests' count of waits for a slot.
// Only a sink that looks at the outcomes has each slot keep its band's;
// otherwise a thread iterates into room of its own, and a slot holds the
// values alone.
struct Delivery {
  const BandSink* sink = nullptr;
  const StepClasses* steps = nullptr;
  const float* columns = nullptr;
  bool outcomes_kept = false;
  std::atomic<std::uint64_t>* slot_waits = nullptr;
};

// The longest band of a scan of `points` on `threads` (see BandSizer).
std::int64_t BandRoom(std::int64_t points, std::int64_t threads) {
  const std::int64_t share = points / (threads * kSharesPerThread);
  return std::min(points, std::max<std::int64_t>(NV, std::min(share, kMaxBandPoints)));
}

// Room that the system may refuse: none instead of a throw.
template <typename T>
std::unique_ptr<T[]> RoomFor(std::int64_t count) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<std::size_t>(count)]);
}

// Room for outcomes, which a band writes before anything reads them: taken
// without setting each one, so that it costs nothing until a band is made
// in it, by the thread that makes it. (Setting the workers' scratch, a
// megabyte on 15 threads, cost the calling thread a page fault for every
// 4 KiB of it before it started a worker.)
struct FreeOutcomeRoom {
  void operator()(PointOutcome* room) const { ::operator delete[](room); }
};
using OutcomeRoom = std::unique_ptr<PointOutcome[], FreeOutcomeRoom>;
static_assert(std::is_aggregate_v<PointOutcome> && std::is_trivially_destructible_v<PointOutcome>,
              "outcomes live in room taken without a constructor");

OutcomeRoom OutcomeRoomFor(std::int64_t count) {
  const std::size_t bytes = sizeof(PointOutcome) * static_cast<std::size_t>(count);
  return OutcomeRoom(static_cast<PointOutcome*>(::operator new[](bytes, std::nothrow)));
}

// A band ready to hand on: its finished values, and its outcomes when
// kept.
struct Product {
  OutcomeRoom outcomes;
  std::unique_ptr<std::int16_t[]> values;
  std::int64_t room = 0;
  std::int64_t length = 0;
  float minr = 0.0f, maxr = 0.0f, r = 0.0f;
  bool complete = false;  // the system gave all of its room

  // Room for a band of `points` points, with or without its outcomes.
  Product(std::int64_t points, bool with_outcomes)
      : outcomes(with_outcomes ? OutcomeRoomFor(points) : nullptr),
        values(RoomFor<std::int16_t>(points)),
        room(points),
        complete(values && (outcomes || !with_outcomes)) {}
  explicit operator bool() const { return complete; }
};

// A product with its outcomes of `room` points, or of fewer (whole
// records, down to one) when the system has no memory for it, `room` then
// the points it holds; false when not even that.
Product ProductWithin(std::int64_t& room) {
  for (;;) {
    Product product(room, true);
    if (product || room <= NV) return product;
    room = std::max<std::int64_t>(NV, room / 2 / NV * NV);
  }
}

// The band sizes: from the work per point of the latest bands, and from
// what is left to share. Neighbouring rows take about the same passes, so
// the latest bands tell the next one's better than the whole scan so far:
// each band made weighs half of the estimate.
struct BandSizer {
  std::int64_t points;    // all points of the scan
  double per_point;       // the passes per point expected; P at first
  std::int64_t threads;
  std::int64_t most = kMaxBandPoints;  // the room of a product
  std::int64_t claimed = 0;

  // The next band's length, or a `part` of it.
  std::int64_t Next(std::int64_t part = 1) {
    const std::int64_t left = points - claimed;
    const double per = std::max(per_point, 1.0);
    const auto points_of = [per](double passes) { return static_cast<std::int64_t>(passes / per); };
    const std::int64_t share =
        std::max(left / (threads * kSharesPerThread), points_of(kLeastBandPasses));
    std::int64_t length = std::min({points_of(kBandPasses), share, most}) / part;
    length = std::min(std::max<std::int64_t>(length / NV * NV, NV), left);
    claimed += length;
    return length;
  }
  void Seen(std::int64_t length, std::uint64_t band_passes) {
    per_point = (per_point + static_cast<double>(band_passes) / static_cast<double>(length)) / 2;
  }
};

// Iterates the band of `length` points from `begin` (a grid index) into
// `product`, through `scratch` when it keeps no outcomes, and finishes
// their values.
void MakeProduct(const ScanRequest& request, RangeIterator iterate, const Delivery& delivery,
                 std::int64_t begin, std::int64_t length, PointOutcome* scratch,
                 Product& product, ScanStats& stats) {
  assert(length > 0 && length <= product.room);
  PointOutcome* outcomes = product.outcomes ? product.outcomes.get() : scratch;
  iterate(request, begin, begin + length, outcomes, stats, delivery.columns);
  product.length = length;
  product.r = outcomes[length - 1].r;
  FinishValues(outcomes, static_cast<std::size_t>(length), *delivery.steps,
               product.values.get(), product.minr, product.maxr);
}

void HandOn(const Delivery& delivery, const Product& product) {
  (*delivery.sink)({{product.values.get(), static_cast<std::size_t>(product.length),
                     product.minr, product.maxr, product.r},
                    product.outcomes.get()});
}

struct Slot {
  std::atomic<std::int64_t> ready{-1};  // the band whose product is in place
  std::condition_variable free;         // for the workers that wait for it
  std::atomic<int> waiters{0};          // workers that wait for it
  Product product;
  Slot(std::int64_t room, bool with_outcomes) : product(room, with_outcomes) {}
};

// The state the workers and the calling thread share. A band is claimed
// under `claim` (its number, its points, its size); its slot is free once
// the band a ring earlier is handed on (`handed`), and its product belongs
// to the worker that claimed it until `ready` names the band, then to the
// calling thread until `handed` passes it. Waiting is under `lock`, with
// what the waiter waits for set before it looks again, so a wake-up is sent
// only when someone waits for just that: the calling thread names the band
// it waits for, so only the worker that makes that band ready wakes it.
struct Schedule {
  const ScanRequest& request;
  RangeIterator iterate;
  const Delivery& delivery;
  std::int64_t first;  // the grid index of the first point
  std::int64_t slot_count;
  std::unique_ptr<std::unique_ptr<Slot>[]> slots;
  std::int64_t room;  // the points of a band's product
  // Each thread's room for the outcomes of the band it makes, when the
  // slots keep none.
  OutcomeRoom scratch;
  bool has_room = false;  // every slot has its product, every thread its scratch

  std::mutex claim;
  BandSizer sizer;          // under `claim`
  std::int64_t bands = 0;   // bands claimed, under `claim`
  std::atomic<std::int64_t> band_count{std::numeric_limits<std::int64_t>::max()};
  std::atomic<std::int64_t> handed{0};  // bands handed on
  std::atomic<bool> abandoned{false};

  std::mutex lock;
  std::condition_variable band_ready;  // for the calling thread
  std::atomic<std::int64_t> caller_waits_for{-1};  // the band it waits for, or -1

  std::mutex stats_lock;
  ScanStats stats;
  std::atomic<int> workers_begun{0};  // workers running, each numbered by it

  Schedule(const ScanRequest& r, RangeIterator it, const Delivery& d, std::int64_t first_point,
           std::int64_t points, int threads)
      : request(r), iterate(it), delivery(d), first(first_point),
        slot_count(std::int64_t{threads} * kSlotsPerThread),
        room(BandRoom(points, threads)),
        sizer{points, static_cast<double>(r.passes), threads, room} {
    const auto count = static_cast<std::size_t>(slot_count);
    slots = RoomFor<std::unique_ptr<Slot>>(slot_count);
    has_room = slots != nullptr;
    for (std::size_t k = 0; has_room && k < count; ++k) {
      slots[k].reset(new (std::nothrow) Slot(room, d.outcomes_kept));
      has_room = slots[k] && slots[k]->product;
    }
    if (has_room && !d.outcomes_kept) {
      scratch = OutcomeRoomFor(room * threads);
      has_room = scratch != nullptr;
    }
  }
  Slot& SlotOf(std::int64_t band) { return *slots[static_cast<std::size_t>(band % slot_count)]; }
  // The scratch of the thread numbered `maker` (0 to threads - 1).
  PointOutcome* ScratchOf(int maker) { return scratch ? scratch.get() + maker * room : nullptr; }
};

// A band to iterate: its number and its points from `first`.
struct Claim {
  std::int64_t band = -1;
  std::int64_t begin = 0;
  std::int64_t length = 0;
  // With no band: the next band, when its slot is not yet free (else -1,
  // none is left).
  std::int64_t held_up = -1;
};

// What a thread that makes bands keeps: its scratch (see Schedule), its
// counts, and the length and passes of its last band, for the band sizes.
struct BandMaker {
  explicit BandMaker(PointOutcome* room) : scratch(room) {}
  PointOutcome* scratch;
  ScanStats stats;
  std::int64_t length_done = 0;
  std::uint64_t passes_done = 0;
};

// The next band for `maker`, or none when none is left or when the next
// band's slot is not yet free: a band is claimed only when it can be made
// at once, so that a thread that waits, and may lose its CPU meanwhile,
// holds up no band that the others wait to be handed on. For the calling
// thread (`by_caller`), a band of a kCallerPart of the length, so that it is
// back to hand on the bands the workers made before they wait for it.
Claim ClaimBand(Schedule& s, BandMaker& maker, bool by_caller) {
  std::lock_guard<std::mutex> hold(s.claim);
  if (maker.length_done > 0) {
    s.sizer.Seen(maker.length_done, maker.passes_done);
    maker.length_done = 0;
  }
  if (s.sizer.claimed >= s.sizer.points || s.abandoned.load()) return {};
  if (s.handed.load() + s.slot_count <= s.bands) return {.held_up = s.bands};
  Claim c{s.bands++, s.sizer.claimed, s.sizer.Next(by_caller ? kCallerPart : 1)};
  assert(c.begin % NV == 0);
  if (s.sizer.claimed >= s.sizer.points) s.band_count.store(s.bands);
  return c;
}

// Looks at `done` again and again for at most kSlotSpin; true once it
// holds. A worker whose slot is not yet free waits so first: the calling
// thread frees a slot every few microseconds while it hands on, and waking
// a thread that went to sleep costs the calling thread, which wakes it,
// tens of microseconds, more than handing on a band does; a worker that
// sleeps for every slot would make the calling thread the bottleneck.
// After the first kSpinAlone of it the looker also lets another thread of
// the system run between looks, so that on a machine with more threads
// than CPUs it does not hold a CPU that a worker the others wait for needs.
constexpr std::chrono::microseconds kSlotSpin{200};
constexpr std::chrono::microseconds kSpinAlone{20};
constexpr int kSpinsPerLook = 64;  // spins between two looks at the clock

template <typename Done>
bool SpinUntil(const Done& done) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    for (int k = 0; k < kSpinsPerLook; ++k) {
      if (done()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    const auto spun = std::chrono::steady_clock::now() - start;
    if (spun >= kSlotSpin) return done();
    if (spun >= kSpinAlone) std::this_thread::yield();
  }
}

// Waits until the slot of `band` is free: the band a ring earlier handed
// on. Each slot has its own condition, so handing on a band wakes only the
// workers that wait for its slot (a count, not a flag: a worker woken for the
// band a ring earlier may still be on its way out when the next one waits).
void WaitForSlot(Schedule& s, std::int64_t band) {
  auto free = [&] { return s.handed.load() + s.slot_count > band || s.abandoned.load(); };
  if (free()) return;
  if (s.delivery.slot_waits) s.delivery.slot_waits->fetch_add(1);
  if (SpinUntil(free)) return;
  Slot& slot = s.SlotOf(band);
  std::unique_lock<std::mutex> hold(s.lock);
  slot.waiters.fetch_add(1);
  while (!free()) slot.free.wait(hold);
  slot.waiters.fetch_sub(1);
}

// Makes the band of `c` in its slot (free by now) and marks it ready,
// waking the calling thread when it waits for just this band.
void MakeBand(Schedule& s, const Claim& c, BandMaker& maker) {
  Slot& slot = s.SlotOf(c.band);
  assert(s.handed.load() + s.slot_count > c.band);  // the band a ring earlier is handed on
  const std::uint64_t before = maker.stats.passes;
  MakeProduct(s.request, s.iterate, s.delivery, s.first + c.begin, c.length, maker.scratch,
              slot.product, maker.stats);
  maker.length_done = c.length;
  maker.passes_done = maker.stats.passes - before;
  slot.ready.store(c.band);
  if (s.caller_waits_for.load() == c.band) {
    std::lock_guard<std::mutex> hold(s.lock);
    s.band_ready.notify_one();
  }
}

void AddStats(Schedule& s, const ScanStats& stats) {
  std::lock_guard<std::mutex> hold(s.stats_lock);
  s.stats.passes += stats.passes;
  s.stats.fallback_passes += stats.fallback_passes;
}

void RunWorker(Schedule& s, int index) {
  BandMaker maker(s.ScratchOf(index));
  for (;;) {
    const Claim c = ClaimBand(s, maker, false);
    if (c.band >= 0) {
      MakeBand(s, c, maker);
    } else if (c.held_up >= 0) {
      WaitForSlot(s, c.held_up);
    } else {
      break;
    }
  }
  AddStats(s, maker.stats);
}

// The worker threads, started with every signal blocked, as many as the
// system gives up to `count` (a thread or its stack it has no memory for
// is one fewer). Each begins in a window of CPUs of its own, away from the
// calling thread's (see host::Thread), so that none holds up the calling
// thread, which starts the next ones and hands on, nor waits behind another
// worker for its first turn. Beyond that they are left to the system's
// scheduler: with the bands handed out as workers ask, a worker on a CPU
// that other processes share takes fewer bands instead of holding the
// others up.
// Joined at the end, or released and joined when the sink leaves by an
// exception.
class Workers {
 public:
  Workers(Schedule& schedule, int count)
      : schedule_(schedule), threads_(new (std::nothrow) host::Thread[static_cast<std::size_t>(count)]) {
    const host::AllSignalsHeld held;
    // No more threads to be had: the ones started do the work.
    while (threads_ && started_ < count && threads_[started_].Start(Run, &schedule, kWorkerStack, started_)) {
      ++started_;
    }
  }
  ~Workers() {
    {
      std::lock_guard<std::mutex> hold(schedule_.lock);
      schedule_.abandoned.store(true);
    }
    for (std::int64_t k = 0; k < schedule_.slot_count; ++k) schedule_.SlotOf(k).free.notify_all();
    for (int k = 0; k < started_; ++k) threads_[k].Join();
  }
  int size() const { return started_; }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

 private:
  // A worker's body: it takes the next worker number, for its scratch.
  static void Run(void* schedule) {
    Schedule& s = *static_cast<Schedule*>(schedule);
    RunWorker(s, s.workers_begun.fetch_add(1));
  }
  Schedule& schedule_;
  std::unique_ptr<host::Thread[]> threads_;
  int started_ = 0;
};

ScanStats ScanOnCallingThread(const ScanRequest& request, std::int64_t first,
                              std::int64_t points, RangeIterator iterate,
                              const Delivery& delivery) {
  std::int64_t room = BandRoom(points, 1);
  Product product = ProductWithin(room);
  if (!product) return {.lacked_memory = true};
  BandSizer sizer{points, static_cast<double>(request.passes), 1, room};
  ScanStats stats;
  while (sizer.claimed < points) {
    const std::int64_t begin = sizer.claimed;
    const std::int64_t length = sizer.Next();
    const std::uint64_t before = stats.passes;
    MakeProduct(request, iterate, delivery, first + begin, length, nullptr, product, stats);
    sizer.Seen(length, stats.passes - before);
    HandOn(delivery, product);
  }
  return stats;
}

// The sink's idle calls: an empty band when kIdleCall has passed since the
// sink was last called.
class IdleCalls {
 public:
  explicit IdleCalls(const BandSink& sink) : sink_(sink) {}
  void WhenDue() {
    if (std::chrono::steady_clock::now() - last_ >= kIdleCall) {
      sink_(Band{});
      Called();
    }
  }
  void Called() { last_ = std::chrono::steady_clock::now(); }

 private:
  const BandSink& sink_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Waits, at most kIdleCall, for a worker to make `band` ready in `slot`,
// naming it so that only that worker wakes the calling thread.
void WaitForBand(Schedule& s, std::int64_t band, const Slot& slot) {
  std::unique_lock<std::mutex> hold(s.lock);
  s.caller_waits_for.store(band);
  if (slot.ready.load() != band && band < s.band_count.load()) {
    s.band_ready.wait_for(hold, kIdleCall);
  }
  s.caller_waits_for.store(-1);
}

// Until `band` is ready in `slot`: the calling thread makes the next band
// itself while its slot is free (with `own`), else waits for a worker,
// giving the sink its idle calls. False when the scan has fewer bands.
// Its bands are a kCallerPart of the length, so even on a shallow grid,
// where bands come fast and many, it is soon back to hand on.
bool AwaitBand(Schedule& s, std::int64_t band, const Slot& slot, BandMaker* own,
               IdleCalls& idle) {
  while (slot.ready.load() != band) {
    idle.WhenDue();
    if (const Claim c = own != nullptr ? ClaimBand(s, *own, true) : Claim{}; c.band >= 0) {
      MakeBand(s, c, *own);
      continue;
    }
    WaitForBand(s, band, slot);
    if (band >= s.band_count.load()) return false;
  }
  return true;
}

// Hands on the ready `band` from its slot and frees the slot, waking the
// workers that wait for it.
void HandOnReady(Schedule& s, std::int64_t band, Slot& slot) {
  assert(slot.ready.load() == band && s.handed.load() == band);
  HandOn(s.delivery, slot.product);
  s.handed.store(band + 1);
  if (slot.waiters.load() > 0) {
    std::lock_guard<std::mutex> hold(s.lock);
    slot.free.notify_all();
  }
}

// Hands on the bands in order as the workers make them, on `threads`
// threads. With a CPU to spare for it, the calling thread only hands on,
// beside `threads` workers. When the workers would take every CPU the
// process may use, there are threads - 1 of them, and while the band to
// hand on next is not ready the calling thread makes the next band itself
// when that band's slot is free (it never waits for a slot, which only it
// frees); with none to make it waits. So the threads that compute never
// outnumber the CPUs, and a worker the system holds back for the calling
// thread does not leave the others waiting behind its band. False when no
// worker could be started.
bool HandOnBands(Schedule& s, int threads) {
  const bool caller_makes_bands = threads >= host::AllowedCpuCount();
  Workers workers(s, caller_makes_bands ? threads - 1 : threads);
  if (workers.size() == 0) return false;
  std::optional<BandMaker> own;  // the calling thread's, when it makes bands
  if (caller_makes_bands) own.emplace(s.ScratchOf(threads - 1));
  IdleCalls idle(*s.delivery.sink);
  for (std::int64_t band = 0; band < s.band_count.load(); ++band) {
    Slot& slot = s.SlotOf(band);
    if (!AwaitBand(s, band, slot, own ? &*own : nullptr, idle)) break;
    HandOnReady(s, band, slot);
    idle.Called();
  }
  if (own) AddStats(s, own->stats);
  return true;
}

// The workers worth starting for `threads`: no more than the CPUs the
// process may run on. Bands are handed on in scan order, so a worker beyond
// them would only wait for a CPU while holding a band the others wait for.
int WorkersFor(int threads) { return std::max(1, std::min(threads, host::AllowedCpuCount())); }

// On `threads` threads, or on half as many while the system has no memory
// for their slots; on the calling thread alone when no worker starts. The
// slots of a schedule that cannot run are given back before the next try.
ScanStats ScanOnThreads(const ScanRequest& request, std::int64_t first, std::int64_t points,
                        RangeIterator iterate, int threads, const Delivery& delivery) {
  for (int t = threads; t >= 2; t /= 2) {
    Schedule s(request, iterate, delivery, first, points, t);
    if (!s.has_room) continue;
    if (HandOnBands(s, t)) return s.stats;
    break;
  }
  return ScanOnCallingThread(request, first, points, iterate, delivery);
}

ScanStats ScanPoints(const ScanRequest& request, std::int64_t begin, std::int64_t end,
                     const ScanOptions& options, Delivery delivery) {
  const std::int64_t points = end - begin;
  if (points <= 0) return {};
  assert(begin % NV == 0);
  if (request.passes < 1) {
    // No pass to make: every point keeps the R it finds, the R before the scan.
    std::int64_t room = std::min(points, kMaxBandPoints);
    Product product = ProductWithin(room);
    if (!product) return {.lacked_memory = true};
    std::fill_n(product.outcomes.get(), room, PointOutcome{0, request.r_before});
    for (std::int64_t done = 0; done < points; done += room) {
      const std::int64_t length = std::min(room, points - done);
      product.length = length;
      product.r = request.r_before;
      FinishValues(product.outcomes.get(), static_cast<std::size_t>(length), *delivery.steps,
                   product.values.get(), product.minr, product.maxr);
      HandOn(delivery, product);
    }
    return {};
  }
  const std::unique_ptr<float[]> columns = ColumnTable(request);
  delivery.columns = columns.get();
  delivery.slot_waits = options.slot_waits;
  const LaneForm form = UsableLaneForm(options.lanes.Widest());
  const RangeIterator iterate = IterationIn(form);
  const int threads = WorkersFor(options.threads);
  ScanStats stats = threads <= 1
                        ? ScanOnCallingThread(request, begin, points, iterate, delivery)
                        : ScanOnThreads(request, begin, points, iterate, threads, delivery);
  stats.used_lanes = form != LaneForm::kPlain;
  stats.form = form;
  return stats;
}

}  // namespace

int ThreadsWorthStarting(std::int64_t points, std::int32_t passes, int threads) {
  const double most_work = static_cast<double>(std::max<std::int64_t>(points, 0)) *
                           static_cast<double>(std::max(passes, 1));
  return static_cast<int>(std::clamp(most_work / kBandPasses, 1.0, static_cast<double>(std::max(threads, 1))));
}

ScanStats ScanValues(const ScanRequest& request, std::int64_t begin, std::int64_t end,
                     const StepTable& steps, const ScanOptions& options, const ValueSink& sink) {
  const BandSink bands = [&sink](const Band& band) { sink(band.stretch); };
  const StepClasses classes(steps);
  return ScanPoints(request, begin, end, options, {.sink = &bands, .steps = &classes});
}

ScanStats ScanFastRange(const ScanRequest& request, std::int64_t begin, std::int64_t end,
                        const ScanOptions& options, const OutcomeSink& sink) {
  // No thresholds: the values are finished as always, and not looked at.
  static const StepTable kNoSteps;
  static const StepClasses kNoClasses(kNoSteps);
  const BandSink bands = [&sink](const Band& band) {
    const std::size_t count = band.stretch.count;
    for (std::size_t handed = 0; handed < count; handed += NV) {
      sink(band.outcomes + handed, std::min<std::size_t>(NV, count - handed));
    }
  };
  return ScanPoints(request, begin, end, options,
                    {.sink = &bands, .steps = &kNoClasses, .outcomes_kept = true});
}

ScanStats ScanFast(const ScanRequest& request, const ScanOptions& options,
                   const OutcomeSink& sink) {
  return ScanFastRange(request, 0, PointCount(request), options, sink);
}

}  // namespace job
