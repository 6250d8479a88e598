// The fast scan: the grid cut into bands of whole records, iterated on
// worker threads, the outcomes handed on in scan order by the calling
// thread.
//
// The calling thread alone runs the sink (for the job: the step classes,
// MINR and MAXR, and the record writes of statement 143), so the job's
// state and the run's I/O are never touched by a worker, and the values,
// the summary and the records come out exactly as in the literal order. A
// record is handed on as soon as it and every record before it are
// complete. At most a fixed window of bands is in flight: a worker takes a
// band only when the band a window earlier has been handed on, so memory
// does not depend on the grid size.
//
// Workers block every signal: the break reaches the calling thread, as in a
// run without workers. A failure report or the break ends the process while
// workers run; they hold nothing but their bands. Threads start with the
// floating-point control state of the thread that creates them.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

#include "job/job.h"
#include "job/scan_run.h"

namespace job {
namespace {

using RangeIterator = void (*)(const ScanRequest&, std::int64_t, std::int64_t, PointOutcome*,
                               const RangeProgress&, ScanStats&);

constexpr std::int64_t kMaxRecordsPerBand = 16;
constexpr int kBandsPerThread = 16; // the window: bands in flight per worker

// Hands on the outcomes[handed .. completed) that form whole records, and
// the rest too once the band (of `length` points) is complete.
void HandOnRecords(const OutcomeSink& sink, const PointOutcome* outcomes,
                   std::int64_t& handed, std::int64_t completed, std::int64_t length) {
  while (completed - handed >= NV || (completed == length && handed < completed)) {
    const std::int64_t count = std::min<std::int64_t>(NV, completed - handed);
    sink(outcomes + handed, static_cast<std::size_t>(count));
    handed += count;
  }
}

struct Band {
  std::atomic<std::int64_t> completed{0};  // leading points with outcomes in place
  std::vector<PointOutcome> outcomes;
};

// The state the workers and the calling thread share.
struct Window {
  const ScanRequest& request;
  RangeIterator iterate;
  std::int64_t first;   // the scan-order index of the first point
  std::int64_t points;  // points from `first` on
  std::int64_t band_points;
  std::int64_t band_count;
  std::int64_t slots;
  std::unique_ptr<Band[]> bands;
  std::atomic<std::int64_t> next_band{0};
  std::atomic<std::int64_t> handed_on{0};  // bands whose outcomes went to the sink
  std::atomic<bool> abandoned{false};
  std::atomic<std::uint64_t> passes{0};
  std::atomic<std::uint64_t> fallback_passes{0};

  std::int64_t BandBegin(std::int64_t band) const { return band * band_points; }  // from `first`
  std::int64_t BandLength(std::int64_t band) const {
    return std::min(band_points, points - BandBegin(band));
  }
};

void RunWorker(Window& window) {
  ScanStats stats;
  for (;;) {
    const std::int64_t band = window.next_band.fetch_add(1);
    if (band >= window.band_count) break;
    // The band's slot is free once the band a window earlier is handed on.
    for (std::int64_t h = window.handed_on.load(); h + window.slots <= band;
         h = window.handed_on.load()) {
      window.handed_on.wait(h);
    }
    if (window.abandoned.load()) break;
    Band& slot = window.bands[band % window.slots];
    const std::int64_t begin = window.first + window.BandBegin(band);
    window.iterate(window.request, begin, begin + window.BandLength(band),
                   slot.outcomes.data(),
                   // A report that does not advance (the ranges report
                   // their end once more) must not reach the slot: the
                   // calling thread may already have handed the band on and
                   // cleared the slot for the band a window later.
                   [&slot, reported = std::int64_t{0}](std::int64_t completed) mutable {
                     if (completed <= reported) return;
                     reported = completed;
                     slot.completed.store(completed);
                     slot.completed.notify_one();
                   },
                   stats);
  }
  window.passes += stats.passes;
  window.fallback_passes += stats.fallback_passes;
}

// The CPUs the process may run on.
std::vector<int> AllowedCpus() {
  std::vector<int> cpus;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  return cpus;
}

// Keeps a worker on one CPU: a short scan is over before the system would
// have spread workers that started on the same CPU.
void KeepOnCpu(std::thread& thread, int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  pthread_setaffinity_np(thread.native_handle(), sizeof one, &one);
}

// The worker threads, started with every signal blocked; when there are as
// many as allowed CPUs, one to each of them (fewer are left to the system,
// so that scans side by side spread). Joined at the end, or released and
// joined when the sink leaves by an exception.
class Workers {
 public:
  Workers(Window& window, int count) : window_(window) {
    const std::vector<int> cpus = AllowedCpus();
    const bool one_to_a_cpu = !cpus.empty() && static_cast<std::size_t>(count) >= cpus.size();
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    for (int k = 0; k < count; ++k) {
      threads_.emplace_back(RunWorker, std::ref(window));
      if (one_to_a_cpu) KeepOnCpu(threads_.back(), cpus[static_cast<std::size_t>(k) % cpus.size()]);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  ~Workers() {
    if (window_.handed_on.load() < window_.band_count) {
      window_.abandoned.store(true);
      window_.next_band.store(window_.band_count);
      window_.handed_on.store(window_.band_count);
      window_.handed_on.notify_all();
    }
    for (std::thread& t : threads_) t.join();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

 private:
  Window& window_;
  std::vector<std::thread> threads_;
};

ScanStats ScanOnThreads(const ScanRequest& request, std::int64_t first, std::int64_t points,
                        RangeIterator iterate, int threads, const OutcomeSink& sink) {
  const std::int64_t records = (points + NV - 1) / NV;
  // Bands small enough for every thread to get several, at most 16 records.
  const std::int64_t band_records =
      std::clamp<std::int64_t>(records / (std::int64_t{threads} * 8), 1, kMaxRecordsPerBand);
  Window window{request, iterate, first, points, band_records * NV,
                (points + band_records * NV - 1) / (band_records * NV),
                std::int64_t{threads} * kBandsPerThread, nullptr};
  window.bands = std::make_unique<Band[]>(static_cast<std::size_t>(window.slots));
  for (std::int64_t k = 0; k < window.slots; ++k) {
    window.bands[k].outcomes.resize(static_cast<std::size_t>(window.band_points));
  }
  {
    Workers workers(window, threads);
    for (std::int64_t band = 0; band < window.band_count; ++band) {
      Band& slot = window.bands[band % window.slots];
      const std::int64_t length = window.BandLength(band);
      std::int64_t handed = 0;
      while (handed < length) {
        std::int64_t completed = slot.completed.load();
        while (completed - handed < NV && completed < length) {
          slot.completed.wait(completed);
          completed = slot.completed.load();
        }
        HandOnRecords(sink, slot.outcomes.data(), handed, completed, length);
      }
      slot.completed.store(0);
      window.handed_on.store(band + 1);
      window.handed_on.notify_all();
    }
  }
  ScanStats stats;
  stats.passes = window.passes.load();
  stats.fallback_passes = window.fallback_passes.load();
  return stats;
}

ScanStats ScanOnCallingThread(const ScanRequest& request, std::int64_t first,
                              std::int64_t points, RangeIterator iterate,
                              const OutcomeSink& sink) {
  const std::int64_t band_points = kMaxRecordsPerBand * NV;
  std::vector<PointOutcome> outcomes(static_cast<std::size_t>(band_points));
  ScanStats stats;
  for (std::int64_t begin = 0; begin < points; begin += band_points) {
    const std::int64_t length = std::min(band_points, points - begin);
    std::int64_t handed = 0;
    iterate(request, first + begin, first + begin + length, outcomes.data(),
            [&](std::int64_t completed) {
              HandOnRecords(sink, outcomes.data(), handed, completed, length);
            },
            stats);
  }
  return stats;
}

}  // namespace

ScanStats ScanFastRange(const ScanRequest& request, std::int64_t begin, std::int64_t end,
                        const ScanOptions& options, const OutcomeSink& sink) {
  const std::int64_t points = end - begin;
  if (points <= 0) return {};
  if (request.passes < 1) {
    // No pass to make: every point keeps the R it finds, the R before the scan.
    PointOutcome record[NV];
    for (PointOutcome& o : record) o = {0, request.r_before};
    for (std::int64_t handed = 0; handed < points; handed += NV) {
      sink(record, static_cast<std::size_t>(std::min<std::int64_t>(NV, points - handed)));
    }
    return {};
  }
  const bool lanes = options.lanes && LanesAvailable();
  const RangeIterator iterate = lanes ? IterateRangeLanes : IterateRangeLiteral;
  ScanStats stats = options.threads <= 1
                        ? ScanOnCallingThread(request, begin, points, iterate, sink)
                        : ScanOnThreads(request, begin, points, iterate, options.threads, sink);
  stats.used_lanes = lanes;
  return stats;
}

ScanStats ScanFast(const ScanRequest& request, const ScanOptions& options,
                   const OutcomeSink& sink) {
  return ScanFastRange(request, 0, PointCount(request), options, sink);
}

}  // namespace job
