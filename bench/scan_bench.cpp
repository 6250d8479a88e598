// The scan on the fixed workloads, in this process: time per grid point and
// per iteration pass of the literal scan.
//   plaven_scan_bench
#include <chrono>
#include <cstdio>
#include <vector>

#include "workloads.h"

namespace {

struct Timing {
  double seconds = 0.0;
  std::uint64_t points = 0;
  std::uint64_t passes = 0;
};

// Passes a point made, from its outcome.
std::uint64_t PassesOf(const job::PointOutcome& o, std::int32_t p) {
  return o.pass != 0 ? static_cast<std::uint64_t>(o.pass) : static_cast<std::uint64_t>(p);
}

Timing TimeLiteral(const job::ScanRequest& request) {
  Timing t;
  const auto start = std::chrono::steady_clock::now();
  job::ScanLiteral(request, [&](const job::PointOutcome* o, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) t.passes += PassesOf(o[k], request.passes);
    t.points += n;
  });
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return t;
}

void Report(const char* what, const Timing& t) {
  std::printf("  %-22s %9.3f s  %10.2f ns/point  %7.3f ns/pass  (%llu points, %llu passes)\n",
              what, t.seconds, 1e9 * t.seconds / static_cast<double>(t.points),
              1e9 * t.seconds / static_cast<double>(t.passes),
              static_cast<unsigned long long>(t.points),
              static_cast<unsigned long long>(t.passes));
}

}  // namespace

int main() {
  for (const bench::Workload* w : {&bench::kWholeSet, &bench::kDeep}) {
    std::printf("%s\n", w->name.c_str());
    Report("literal", TimeLiteral(bench::RequestFor(*w)));
  }
}
