// The long differential run: random stress requests through the literal scan
// and the fast one (1, 2 and many threads) until the lanes have made the
// given number of passes, and adversarial single passes; every outcome is
// compared. One form of the lanes a run, the widest the processor runs or
// the one PLAVEN_LANES names. Not part of the test suite (it takes minutes):
//   [PLAVEN_LANES=avx512|avx2] scan_differential_long [lane-passes, default 1e10]
//                                                     [single passes, default 1e8]
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "job/job.h"
#include "scan_differential.h"

namespace {

// Worker threads share one set of counters: each runs its portion of single passes, then random
// requests until the lane passes of all workers together reach the target. Both stages send failed
// checks through the same reporting path, and the main thread reads the totals after joining the
// workers. The counters are atomic because workers add to them without the mutex, which covers
// mismatch reports.
struct Totals {
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> literal_passes{0};
  std::atomic<std::uint64_t> lane_passes{0};
  std::atomic<std::uint64_t> fallback_passes{0};
  std::atomic<std::uint64_t> single_passes{0};
  std::atomic<std::uint64_t> single_fallbacks{0};
  std::atomic<std::uint64_t> single_hard{0};
  std::atomic<std::uint64_t> blocks_held{0};
  std::atomic<std::uint64_t> mismatches{0};
  std::mutex report;
};

// The count goes up under the lock, so the first 20 reports print whole and in order; the 21st and
// later are counted but not printed, and still fail the run.
void Mismatch(Totals& totals, const std::string& what) {
  std::lock_guard<std::mutex> lock(totals.report);
  if (++totals.mismatches <= 20) std::printf("MISMATCH %s\n", what.c_str());
}

// The target is tested against the shared count between requests, so a worker finishes the request
// it has begun and the total can end above the target.
void RunRequests(Totals& totals, std::uint64_t seed, std::uint64_t target, job::LaneForm form) {
  differential::Random rng(seed);
  while (totals.lane_passes.load() < target) {
    const job::ScanRequest r = differential::RandomRequest(rng, 2000000);
    // One literal result serves as the reference for all three thread counts, so a single request
    // can add up to three mismatches.
    const differential::Collected literal = differential::ScanLiteral(r);
    for (int threads : {1, 2, 7}) {
      const differential::Collected fast = differential::ScanFast(r, {threads, form});
      const std::string difference = differential::Difference(r, literal, fast);
      if (!difference.empty()) {
        Mismatch(totals, differential::Describe(r) + " on " + std::to_string(threads) +
                             " threads: " + difference);
      }
      // Only runs that used the lanes move the loop towards its target. A request of 1000 passes
      // that uses them at all three thread counts adds 3000 here, but 1000 to the literal passes.
      if (fast.stats.used_lanes) totals.lane_passes += fast.stats.passes;
      totals.fallback_passes += fast.stats.fallback_passes;
      if (threads == 1) totals.literal_passes += fast.stats.passes;
    }
    ++totals.requests;
  }
}

// Mismatches here count failed checks, not passes: one pass can fail up to four.
void RunSinglePasses(Totals& totals, std::uint64_t seed, std::uint64_t count,
                     job::LaneForm form) {
  differential::Random rng(seed);
  for (std::uint64_t k = 0; k < count; ++k) {
    const differential::PassState s = differential::AdversarialPass(rng);
    const job::LanePass lanes = job::PassInLanes(form, s.zx, s.zy, s.cx, s.cy, s.rmax);
    const std::string difference = differential::PassDifference(s, lanes);
    if (!difference.empty()) Mismatch(totals, "single pass " + difference);
    // Where plain double arithmetic gives another result, the common pass must not claim to have
    // settled the point, even if its result agrees.
    if (differential::PlainDoubleDiffers(s)) {
      ++totals.single_hard;
      if (lanes.common) Mismatch(totals, "single pass settled by the common pass " + difference);
    }
    if (lanes.fallback) ++totals.single_fallbacks;
    // The same pass as the first of a block of common passes, in any lane.
    const job::LaneBlock block = job::BlockInLanes(form, s.zx, s.zy, s.cx, s.cy, s.rmax,
                                                   differential::Integer(rng, 0, 31));
    const std::string block_difference = differential::BlockDifference(s, block);
    if (!block_difference.empty()) Mismatch(totals, "block " + block_difference);
    // The same rule for blocks: one that starts with such a pass must not be reported as held.
    if (block.held && differential::PlainDoubleDiffers(s)) {
      Mismatch(totals, "block held over a pass that double precision gets wrong " + difference);
    }
    if (block.held) ++totals.blocks_held;
  }
  totals.single_passes += count;
}

}  // namespace

int main(int argc, char** argv) {
  // Read as floating point so that 1e10 is accepted; text that is not a number gives 0, which for
  // the target means no requests.
  const auto target = static_cast<std::uint64_t>(argc > 1 ? std::atof(argv[1]) : 1e10);
  const auto singles = static_cast<std::uint64_t>(argc > 2 ? std::atof(argv[2]) : 1e8);
  const job::LaneForm form = job::UsableLaneForm(job::LaneFormFromEnvironment());
  if (form == job::LaneForm::kPlain) {
    std::printf("no vector lanes to run: nothing to compare\n");
    return EXIT_SUCCESS;
  }
  std::printf("lanes %s\n", job::LaneFormName(form));
  const int workers = job::ThreadsFromEnvironment();
  Totals totals;
  std::vector<std::thread> threads;
  for (int k = 0; k < workers; ++k) {
    // The worker number is captured by value because the loop goes on changing it; the rest is by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, k] {
      // Integer division drops the remainder: 1e8 over 7 workers is 14285714 each, 99999998 in
      // all, and that sum is what gets printed.
      RunSinglePasses(totals, 1000 + static_cast<std::uint64_t>(k), singles / workers, form);
      RunRequests(totals, 5000 + static_cast<std::uint64_t>(k), target, form);
    });
  }
  for (std::thread& t : threads) t.join();
  std::printf("requests %llu, literal passes %llu, lane passes %llu, fallback passes %llu (%.3g)\n",
              static_cast<unsigned long long>(totals.requests.load()),
              static_cast<unsigned long long>(totals.literal_passes.load()),
              static_cast<unsigned long long>(totals.lane_passes.load()),
              static_cast<unsigned long long>(totals.fallback_passes.load()),
              static_cast<double>(totals.fallback_passes.load()) /
                  static_cast<double>(totals.lane_passes.load()));
  std::printf("single passes %llu, of them %llu wrong in plain double precision, %llu redone "
              "with the literal sub-steps\n",
              static_cast<unsigned long long>(totals.single_passes.load()),
              static_cast<unsigned long long>(totals.single_hard.load()),
              static_cast<unsigned long long>(totals.single_fallbacks.load()));
  std::printf("blocks of common passes from the single passes that held: %llu\n",
              static_cast<unsigned long long>(totals.blocks_held.load()));
  std::printf("mismatches %llu\n", static_cast<unsigned long long>(totals.mismatches.load()));
  return totals.mismatches.load() == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
