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
// A band whose maker has been at it much longer than its passes should
// take (a maker that lost its CPU to another process) is made again by a
// thread that would otherwise wait: a worker whose next slot is not free or
// that has no band left to claim, or the calling thread waiting for just
// that band. The copy goes to room of the copying thread's own, and the
// first of the two finished is handed on; the other is dropped (the values
// are the same). A slot whose first maker still writes a dropped band is
// claimed again only once that maker is done with it, and a copy's room is
// used again only once the band in it is handed on.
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
// A band is overdue, and worth making again, once its maker has been at it
// kCopyAfter times as long as its points took in the slowest of the bands
// nearest to it that are finished (up to kCopyNeighbours on either side),
// plus kCopyLeastNs. Neighbouring rows take about the same time, while the
// passes of a band are known only roughly before it is made; and a maker
// that lost its CPU to another process is held up for milliseconds.
constexpr double kCopyAfter = 3.0;
constexpr std::int64_t kCopyLeastNs = 200'000;
constexpr std::int64_t kCopyNeighbours = 4;
// A copy is made this many points at a time, and given up between two
// pieces once the band's first maker has handed its own over: the copying
// thread is soon back to its bands, or to handing on.
constexpr std::int64_t kCopyPiece = 32 * NV;
// With the tests' hooks, a thread that waits while a band may be overdue
// looks again this often; the hooks, not the clock, say which bands are.
constexpr std::chrono::milliseconds kHookedLook{1};

using Clock = std::chrono::steady_clock;
std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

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
  const BandCopyHooks* hooks = nullptr;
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
    const double per = PerPoint();
    const auto points_of = [per](double passes) { return static_cast<std::int64_t>(passes / per); };
    const std::int64_t share =
        std::max(left / (threads * kSharesPerThread), points_of(kLeastBandPasses));
    std::int64_t length = std::min({points_of(kBandPasses), share, most}) / part;
    length = std::min(std::max<std::int64_t>(length / NV * NV, NV), left);
    claimed += length;
    return length;
  }
  double PerPoint() const { return std::max(per_point, 1.0); }
  void Seen(std::int64_t length, std::uint64_t band_passes) {
    per_point = (per_point + static_cast<double>(band_passes) / static_cast<double>(length)) / 2;
  }
};

// Iterates the band of `length` points from `begin` (a grid index) into
// `product`, through `scratch` when it keeps no outcomes, and finishes
// their values. In pieces of `piece` points, when `given_up` is not null:
// false, the product unfinished, once it holds before a piece.
template <typename GiveUp = std::nullptr_t>
bool MakeProduct(const ScanRequest& request, RangeIterator iterate, const Delivery& delivery,
                 std::int64_t begin, std::int64_t length, PointOutcome* scratch,
                 Product& product, ScanStats& stats, std::int64_t piece = 0,
                 const GiveUp& given_up = nullptr) {
  assert(length > 0 && length <= product.room);
  PointOutcome* outcomes = product.outcomes ? product.outcomes.get() : scratch;
  if constexpr (std::is_same_v<GiveUp, std::nullptr_t>) {
    iterate(request, begin, begin + length, outcomes, stats, delivery.columns);
  } else {
    for (std::int64_t done = 0; done < length; done += piece) {
      if (given_up()) return false;
      const std::int64_t end = std::min(length, done + piece);
      iterate(request, begin + done, begin + end, outcomes + done, stats, delivery.columns);
    }
  }
  product.length = length;
  product.r = outcomes[length - 1].r;
  FinishValues(outcomes, static_cast<std::size_t>(length), *delivery.steps,
               product.values.get(), product.minr, product.maxr);
  return true;
}

void HandOn(const Delivery& delivery, const Product& product) {
  (*delivery.sink)({{product.values.get(), static_cast<std::size_t>(product.length),
                     product.minr, product.maxr, product.r},
                    product.outcomes.get()});
}

// A slot of the ring: the product of its band's first maker, and where the
// band handed on is (that product, or a copy's). A band's first product
// finished takes `finished`, then names itself in `from` and `ready`.
struct Slot {
  std::atomic<std::int64_t> ready{-1};  // the band whose product is in place
  std::atomic<const Product*> from{nullptr};  // ... there
  std::atomic<std::int64_t> finished{-1};  // the band whose first product is finished
  std::condition_variable free;         // for the workers that wait for it
  std::atomic<int> waiters{0};          // workers that wait for it
  std::atomic<std::int64_t> claimed{-1};  // the band made in it
  std::atomic<std::int64_t> since{0};     // when that band was claimed, in ns
  std::atomic<std::int64_t> points{0};    // its length
  std::atomic<std::int64_t> timed{-1};    // the band whose first maker's time is in:
  std::atomic<double> ns_per_point{0.0};  // its time by its points
  std::atomic<std::int64_t> copied{-1};   // the band last copied
  std::atomic<bool> busy{false};          // the band's first maker writes `product`
  std::int64_t begin = 0, length = 0;     // the band's points, under the claim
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
  // Each thread's room for a copy, where the system gives it (a thread
  // without makes no copies).
  std::unique_ptr<std::unique_ptr<Product>[]> spares;
  bool has_room = false;  // every slot has its product, every thread its scratch

  std::mutex claim;
  BandSizer sizer;          // under `claim`
  std::int64_t bands = 0;   // bands claimed, under `claim`
  std::atomic<std::int64_t> band_count{std::numeric_limits<std::int64_t>::max()};
  std::atomic<std::int64_t> handed{0};  // bands handed on
  std::atomic<bool> abandoned{false};

  std::mutex lock;
  std::condition_variable band_ready;  // for the calling thread
  std::condition_variable late;        // for workers with no band left, which may copy one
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
    spares = RoomFor<std::unique_ptr<Product>>(threads);
    for (int k = 0; spares && k < threads; ++k) {
      spares[k].reset(new (std::nothrow) Product(room, d.outcomes_kept));
      if (spares[k] && !*spares[k]) spares[k].reset();
    }
  }
  Product* SpareOf(int maker) { return spares ? spares[maker].get() : nullptr; }
  void Tell(std::int64_t band, CopyEvent event) const {
    if (delivery.hooks && delivery.hooks->event) delivery.hooks->event(band, event);
  }
  Slot& SlotOf(std::int64_t band) { return *slots[static_cast<std::size_t>(band % slot_count)]; }
  const Slot& SlotOf(std::int64_t band) const {
    return *slots[static_cast<std::size_t>(band % slot_count)];
  }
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

// What a thread that makes bands keeps: its scratch and its room for a
// copy (see Schedule), the band last copied there, its counts, and the
// length and passes of its last band, for the band sizes.
struct BandMaker {
  BandMaker(PointOutcome* room, Product* copy_room) : scratch(room), spare(copy_room) {}
  PointOutcome* scratch;
  Product* spare;
  std::int64_t spare_band = -1;  // the band in `spare`, until handed on
  // Whether `spare` is free, with `handed` bands handed on.
  bool CanCopy(std::int64_t handed) const { return spare != nullptr && handed > spare_band; }
  ScanStats stats;
  std::int64_t length_done = 0;
  std::uint64_t passes_done = 0;
  bool still_makes = true;  // the calling thread's: whether it goes on making bands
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
  if (s.handed.load() + s.slot_count <= s.bands || s.SlotOf(s.bands).busy.load()) {
    return {.held_up = s.bands};
  }
  Claim c{s.bands++, s.sizer.claimed, s.sizer.Next(by_caller ? kCallerPart : 1)};
  assert(c.begin % NV == 0);
  Slot& slot = s.SlotOf(c.band);
  slot.begin = c.begin;
  slot.length = c.length;
  slot.points.store(c.length);
  slot.since.store(NowNs());
  slot.busy.store(true);
  slot.claimed.store(c.band);
  if (s.sizer.claimed >= s.sizer.points) s.band_count.store(s.bands);
  return c;
}

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

// When `band`, in `slot`, becomes overdue, in ns (see kCopyAfter); never
// while none of its neighbours is finished.
std::int64_t DueOf(const Schedule& s, const Slot& slot, std::int64_t band) {
  double slowest = 0.0;
  for (std::int64_t near = std::max<std::int64_t>(0, band - kCopyNeighbours);
       near <= band + kCopyNeighbours; ++near) {
    const Slot& other = s.SlotOf(near);
    if (near != band && other.timed.load() == near) {
      slowest = std::max(slowest, other.ns_per_point.load());
    }
  }
  if (slowest == 0.0) return kNever;
  return slot.since.load() + kCopyLeastNs +
         static_cast<std::int64_t>(kCopyAfter * slowest * static_cast<double>(slot.points.load()));
}

bool Overdue(const Schedule& s, const Slot& slot, std::int64_t band, std::int64_t now) {
  if (const BandCopyHooks* hooks = s.delivery.hooks) return hooks->overdue && hooks->overdue(band);
  return now >= DueOf(s, slot, band);
}

// Whether `band` is claimed, not finished, and not copied.
bool MayNeedCopy(const Slot& slot, std::int64_t band) {
  return slot.claimed.load() == band && slot.finished.load() < band && slot.copied.load() != band;
}

// A band to copy: its number and points.
struct Copy {
  std::int64_t band = -1;
  std::int64_t begin = 0;
  std::int64_t length = 0;
};

// The first band from `from` to `last` (no further than the bands in
// flight) that is overdue and not yet copied, taken for a copy; none when
// there is no such band.
Copy ClaimCopy(Schedule& s, std::int64_t from, std::int64_t last) {
  const std::int64_t now = NowNs();
  last = std::min(last, s.handed.load() + s.slot_count - 1);
  for (std::int64_t band = from; band <= last; ++band) {
    Slot& slot = s.SlotOf(band);
    if (slot.claimed.load() != band) break;  // not claimed yet, nor any later band
    if (!MayNeedCopy(slot, band) || !Overdue(s, slot, band, now)) continue;
    std::lock_guard<std::mutex> hold(s.claim);
    if (!MayNeedCopy(slot, band) || s.abandoned.load()) return {};
    slot.copied.store(band);
    return {band, slot.begin, slot.length};
  }
  return {};
}

// The earliest time a band in flight without a copy becomes overdue, with
// the tests' hooks the next look; none when no band may need a copy.
std::optional<Clock::time_point> NextCopyDue(const Schedule& s) {
  std::int64_t due = kNever;
  bool any = false;
  const std::int64_t handed = s.handed.load();
  for (std::int64_t band = handed; band < handed + s.slot_count; ++band) {
    const Slot& slot = s.SlotOf(band);
    if (slot.claimed.load() != band) break;
    if (!MayNeedCopy(slot, band)) continue;
    any = true;
    due = std::min(due, DueOf(s, slot, band));
  }
  if (!any) return std::nullopt;
  if (s.delivery.hooks) return Clock::now() + kHookedLook;
  if (due == kNever) return std::nullopt;
  return Clock::time_point(std::chrono::nanoseconds(due));
}

// Hands over the finished `product` of `band` in `slot`, when it is the
// band's first: true then. Waking the calling thread when it waits for just
// this band.
bool HandOver(Schedule& s, Slot& slot, std::int64_t band, const Product& product) {
  std::int64_t before = slot.finished.load();
  do {
    if (before >= band) return false;
  } while (!slot.finished.compare_exchange_weak(before, band));
  slot.from.store(&product);
  slot.ready.store(band);
  if (s.caller_waits_for.load() == band) {
    std::lock_guard<std::mutex> hold(s.lock);
    s.band_ready.notify_one();
  }
  return true;
}

void AddPasses(ScanStats& to, const ScanStats& from) {
  to.passes += from.passes;
  to.fallback_passes += from.fallback_passes;
}

// Makes a copy of an overdue band from `from` to `last` in `maker`'s room
// for copies, when that room is free, and hands it over if it is finished
// first. False when there was no band to copy.
bool MakeCopy(Schedule& s, BandMaker& maker, std::int64_t from, std::int64_t last) {
  if (!s.delivery.hooks) return false;
  if (!maker.CanCopy(s.handed.load())) return false;
  const Copy c = ClaimCopy(s, from, last);
  if (c.band < 0) return false;
  s.Tell(c.band, CopyEvent::kCopyBegun);
  Slot& slot = s.SlotOf(c.band);
  ScanStats band;
  const auto first_is_done = [&] { return slot.finished.load() >= c.band || s.abandoned.load(); };
  bool used = MakeProduct(s.request, s.iterate, s.delivery, s.first + c.begin, c.length,
                          maker.scratch, *maker.spare, band, kCopyPiece, first_is_done);
  if (used) {
    s.Tell(c.band, CopyEvent::kCopyFinished);
    used = HandOver(s, slot, c.band, *maker.spare);
  }
  if (used) {
    maker.spare_band = c.band;
    AddPasses(maker.stats, band);
  }
  s.Tell(c.band, used ? CopyEvent::kCopyUsed : CopyEvent::kCopyUnused);
  return true;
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
// on, and its first maker done with it. Each slot has its own condition, so handing on a band wakes only the
// workers that wait for its slot (a count, not a flag: a worker woken for the
// band a ring earlier may still be on its way out when the next one waits).
void WaitForSlot(Schedule& s, std::int64_t band, bool copies) {
  auto free = [&] {
    return (s.handed.load() + s.slot_count > band && !s.SlotOf(band).busy.load()) ||
           s.abandoned.load();
  };
  if (free()) return;
  if (s.delivery.slot_waits) s.delivery.slot_waits->fetch_add(1);
  if (SpinUntil(free)) return;
  Slot& slot = s.SlotOf(band);
  std::unique_lock<std::mutex> hold(s.lock);
  slot.waiters.fetch_add(1);
  // Until the slot is free, or a band in flight may want a copy.
  while (!free()) {
    const std::optional<Clock::time_point> due = copies && s.delivery.hooks ? NextCopyDue(s) : std::nullopt;
    if (!due) {
      slot.free.wait(hold);
    } else if (slot.free.wait_until(hold, *due) == std::cv_status::timeout) {
      break;
    }
  }
  slot.waiters.fetch_sub(1);
}

// With no band left to claim: waits until a band in flight may want a
// copy; false when none may (the worker is done), or the scan is over.
bool AwaitLateBand(Schedule& s, bool copies) {
  if (!s.delivery.hooks) return false;
  std::unique_lock<std::mutex> hold(s.lock);
  if (s.abandoned.load()) return false;
  const std::optional<Clock::time_point> due = NextCopyDue(s);
  if (!due) return false;
  if (!copies) {  // the room of its last copy is not yet handed on, which it soon is
    s.late.wait_for(hold, kHookedLook, [&] { return s.abandoned.load(); });
    return !s.abandoned.load();
  }
  s.late.wait_until(hold, *due, [&] { return s.abandoned.load(); });
  return !s.abandoned.load();
}

// Makes the band of `c` in its slot (free by now) and hands it over unless
// a copy came first. The slot may be claimed again once the product is
// written, whether it is handed on or not.
void MakeBand(Schedule& s, const Claim& c, BandMaker& maker) {
  Slot& slot = s.SlotOf(c.band);
  assert(s.handed.load() + s.slot_count > c.band);  // the band a ring earlier is handed on
  s.Tell(c.band, CopyEvent::kFirstBegun);
  ScanStats band;
  MakeProduct(s.request, s.iterate, s.delivery, s.first + c.begin, c.length, maker.scratch,
              slot.product, band);
  maker.length_done = c.length;
  maker.passes_done = band.passes;
  slot.ns_per_point.store(static_cast<double>(NowNs() - slot.since.load()) /
                          static_cast<double>(c.length));
  slot.timed.store(c.band);
  slot.busy.store(false);
  if (slot.waiters.load() > 0) {
    std::lock_guard<std::mutex> hold(s.lock);
    slot.free.notify_all();
  }
  s.Tell(c.band, CopyEvent::kFirstFinished);
  const bool used = HandOver(s, slot, c.band, slot.product);
  if (used) AddPasses(maker.stats, band);
  s.Tell(c.band, used ? CopyEvent::kFirstUsed : CopyEvent::kFirstUnused);
}

void AddStats(Schedule& s, const ScanStats& stats) {
  std::lock_guard<std::mutex> hold(s.stats_lock);
  AddPasses(s.stats, stats);
}

// A worker: an overdue band in flight first, else the next band, else a
// wait for a slot, or at the end for a band that may become overdue.
void RunWorker(Schedule& s, int index) {
  BandMaker maker(s.ScratchOf(index), s.SpareOf(index));
  for (;;) {
    if (MakeCopy(s, maker, s.handed.load(), std::numeric_limits<std::int64_t>::max())) continue;
    const Claim c = ClaimBand(s, maker, false);
    if (c.band >= 0) {
      MakeBand(s, c, maker);
    } else if (c.held_up >= 0) {
      WaitForSlot(s, c.held_up, maker.CanCopy(s.handed.load()));
    } else if (!AwaitLateBand(s, maker.CanCopy(s.handed.load()))) {
      break;
    }
  }
  AddStats(s, maker.stats);
}

// The worker threads, started with every signal blocked, as many as the
// system gives up to `count` (a thread or its stack it has no memory for
// is one fewer). They are left to the system's scheduler: with
// the bands handed out as workers ask, a worker on a CPU that other
// processes share takes fewer bands instead of holding the others up.
// Joined at the end, or released and joined when the sink leaves by an
// exception.
class Workers {
 public:
  Workers(Schedule& schedule, int count)
      : schedule_(schedule), threads_(new (std::nothrow) host::Thread[static_cast<std::size_t>(count)]) {
    const host::AllSignalsHeld held;
    // No more threads to be had: the ones started do the work.
    while (threads_ && started_ < count && threads_[started_].Start(Run, &schedule, kWorkerStack)) {
      ++started_;
    }
  }
  ~Workers() {
    {
      std::lock_guard<std::mutex> hold(schedule_.lock);
      schedule_.abandoned.store(true);
    }
    for (std::int64_t k = 0; k < schedule_.slot_count; ++k) schedule_.SlotOf(k).free.notify_all();
    schedule_.late.notify_all();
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
// naming it so that only that worker wakes the calling thread; when the
// calling thread can copy it (`copies`), no longer than until it is overdue.
constexpr std::int64_t kIdleCallNs = std::chrono::nanoseconds(kIdleCall).count();

void WaitForBand(Schedule& s, std::int64_t band, const Slot& slot, bool copies) {
  std::unique_lock<std::mutex> hold(s.lock);
  s.caller_waits_for.store(band);
  if (slot.ready.load() != band && band < s.band_count.load()) {
    Clock::time_point until = Clock::now() + kIdleCall;
    if (copies && s.delivery.hooks && MayNeedCopy(slot, band)) {
      if (s.delivery.hooks) {
        until = std::min(until, Clock::now() + kHookedLook);
      } else if (const std::int64_t due = DueOf(s, slot, band); due < NowNs() + kIdleCallNs) {
        until = std::min(until, Clock::time_point(std::chrono::nanoseconds(due)));
      }
    }
    s.band_ready.wait_until(hold, until);
  }
  s.caller_waits_for.store(-1);
}

// Until `band` is ready in `slot`: the calling thread makes the next band
// itself while its slot is free (with `own`), else waits for a worker,
// giving the sink its idle calls. False when the scan has fewer bands.
//
// A band as long as a product's room is one of few passes a point: such
// bands come fast and many, and handing them on is all the calling thread
// can keep up with, so once its own band was one, it makes no more (while
// it made one, the band it waited for stayed unhanded, and every worker
// soon waited for a slot).
bool AwaitBand(Schedule& s, std::int64_t band, const Slot& slot, BandMaker* own,
               IdleCalls& idle) {
  while (slot.ready.load() != band) {
    idle.WhenDue();
    const bool makes = own != nullptr && own->still_makes;
    if (const Claim c = makes ? ClaimBand(s, *own, true) : Claim{}; c.band >= 0) {
      MakeBand(s, c, *own);
      own->still_makes = c.length < s.room;
      continue;
    }
    if (own != nullptr && MakeCopy(s, *own, band, band)) continue;
    WaitForBand(s, band, slot, own != nullptr);
    if (band >= s.band_count.load()) return false;
  }
  return true;
}

// Hands on the ready `band` from its slot and frees the slot, waking the
// workers that wait for it.
void HandOnReady(Schedule& s, std::int64_t band, Slot& slot) {
  assert(slot.ready.load() == band && s.handed.load() == band);
  HandOn(s.delivery, *slot.from.load());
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
  if (caller_makes_bands) own.emplace(s.ScratchOf(threads - 1), s.SpareOf(threads - 1));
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
  delivery.hooks = options.copy_hooks;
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
