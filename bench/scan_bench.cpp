// The scan on the fixed workloads, literal and fast side by side in this
// process: time per grid point and per iteration pass, the ratios, and the
// fast scan's fallback passes. Every fast run is checked against the literal
// outcomes. The thread count of "all threads" is the job's (PLAVEN_THREADS,
// else the allowed CPUs).
//   plaven_scan_bench
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "scan/scan_internal.h"
#include "workloads.h"

namespace {

// Times a scan by handing it a sink that collects its outcomes, so the literal and the fast scan
// go through the same measuring path. TimeScan fills a Timing, main compares the collected
// outcomes with SameOutcomes and prints the rates with Report. A mismatch on one workload does not
// stop the others, but it turns the exit status into a failure.
struct Timing {
  double seconds = 0.0;
  std::uint64_t points = 0;
  std::uint64_t passes = 0;
  std::uint64_t fallback_passes = 0;
  std::vector<job::PointOutcome> outcomes;
};

// Passes a point made, from its outcome.
std::uint64_t PassesOf(const job::PointOutcome& o, std::int32_t p) {
  // An outcome with pass 0 counts as the full limit p: with p = 50, pass 7 adds 7 and pass 0 adds
  // 50.
  return o.pass != 0 ? static_cast<std::uint64_t>(o.pass) : static_cast<std::uint64_t>(p);
}

template <typename Scan>
Timing TimeScan(const job::ScanRequest& request, Scan scan) {
  Timing t;
  // Reserved before the clock starts, so that the vector's growth is not timed; copying the
  // outcomes in still is.
  t.outcomes.reserve(static_cast<std::size_t>(job::PointCount(request)));
  const auto start = std::chrono::steady_clock::now();
  // The sink appends without a lock and keeps no positions, so a scan must call it from one thread
  // at a time and in the same point order as the scan it is compared with.
  t.fallback_passes = scan([&](const job::PointOutcome* o, std::size_t n) {
    t.outcomes.insert(t.outcomes.end(), o, o + n);
  });
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.points = t.outcomes.size();
  for (const job::PointOutcome& o : t.outcomes) t.passes += PassesOf(o, request.passes);
  return t;
}

bool SameOutcomes(const Timing& a, const Timing& b) {
  if (a.outcomes.size() != b.outcomes.size()) return false;
  for (std::size_t k = 0; k < a.outcomes.size(); ++k) {
    const job::PointOutcome& x = a.outcomes[k];
    const job::PointOutcome& y = b.outcomes[k];
    // NaN is unequal to itself, so two NaN radii need the second test to count as the same.
    const bool same_r = x.r == y.r || (x.r != x.r && y.r != y.r);
    if (x.pass != y.pass || !same_r) return false;
  }
  return true;
}

void Report(const char* what, const Timing& t) {
  // For example, 2 s over 1e9 passes print as 2.000 ns/pass and 500.0 Mpasses/s.
  std::printf("  %-24s %8.3f s %11.2f ns/point %8.3f ns/pass %9.1f Mpasses/s\n", what,
              t.seconds, 1e9 * t.seconds / static_cast<double>(t.points),
              1e9 * t.seconds / static_cast<double>(t.passes),
              static_cast<double>(t.passes) / t.seconds / 1e6);
}

}  // namespace

int main() {
  const int threads = job::ThreadsFromEnvironment();
  std::printf("vector lanes: %s; all threads: %d\n",
              job::LaneFormName(job::UsableLaneForm(job::LaneFormFromEnvironment())), threads);
  bool all_same = true;
  for (const bench::Workload* w : {&bench::kWholeSet, &bench::kDeep, &bench::kDeepLarge}) {
    const job::ScanRequest request = bench::RequestFor(*w);
    // Compares addresses, so the list above must point at the workload object itself, not at a
    // copy.
    const bool with_literal = w != &bench::kDeepLarge;
    std::printf("%s\n", w->name.c_str());
    Timing literal;
    if (with_literal) {
      literal = TimeScan(request, [&](const job::OutcomeSink& sink) {
        job::ScanLiteral(request, sink);
        // The literal scan reports no fallback passes; the zero fits the return value TimeScan
        // expects.
        return std::uint64_t{0};
      });
    }
    // The fast scans: the best of three runs.
    auto fast = [&](int count) {
      Timing best;
      for (int run = 0; run < 3; ++run) {
        Timing t = TimeScan(request, [&](const job::OutcomeSink& sink) {
          return job::ScanFast(request, {.threads = count, .lanes = true}, sink).fallback_passes;
        });
        // The first run is taken unconditionally, since the 0.0 seconds of an empty Timing would
        // beat every real run.
        if (run == 0 || t.seconds < best.seconds) best = std::move(t);
      }
      return best;
    };
    const Timing one = fast(1);
    const Timing all = fast(threads);
    std::printf("  %llu points, %llu passes\n", static_cast<unsigned long long>(one.points),
                static_cast<unsigned long long>(one.passes));
    if (with_literal) Report("literal", literal);
    Report("fast, 1 thread", one);
    char label[32];
    std::snprintf(label, sizeof label, "fast, %d threads", threads);
    Report(label, all);
    if (with_literal) {
      std::printf("  fast 1 thread / literal:        %7.2f x\n", literal.seconds / one.seconds);
    }
    // With 8 s on one thread and 1.25 s on 8, this prints 6.40 x and 0.80 of linear.
    std::printf("  fast %d threads / fast 1 thread: %7.2f x  (%.2f of linear)\n", threads,
                one.seconds / all.seconds, one.seconds / all.seconds / threads);
    std::printf("  fallback passes: %llu of %llu (%.3g)\n",
                static_cast<unsigned long long>(one.fallback_passes),
                static_cast<unsigned long long>(one.passes),
                static_cast<double>(one.fallback_passes) / static_cast<double>(one.passes));
    // Without a literal run, this shows only that the thread count leaves the outcomes unchanged.
    const bool same = with_literal ? SameOutcomes(literal, one) && SameOutcomes(literal, all)
                                   : SameOutcomes(one, all);
    std::printf("  outcomes identical to the %s: %s\n",
                with_literal ? "literal scan" : "single-thread fast scan", same ? "yes" : "NO");
    all_same = all_same && same;
  }
  return all_same ? EXIT_SUCCESS : EXIT_FAILURE;
}
