// The job under a limit on its address space (ulimit -v), swept in small
// steps from the least limit it starts under: wherever the limit falls, the
// run ends in one of the job's own ways. It finishes with the bytes of a
// run without the limit (fewer threads or shorter bands, the same values),
// or ends with a failure report for lacking memory and a result file of
// whole records that a full run begins with; never through the run-time's
// own end of an allocation nobody caught (a signal, status 134).
#include <sys/resource.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "e2e.h"

namespace e2e {
namespace {

constexpr long kKib = 1024;

struct Sweep {
  const char* name;
  int threads;
  int thresholds;      // lines of ZIRKO.DAT, and NST
  int stacks;          // windows swept: at the start and one thread stack above it each
  long step_kib;
  long width_kib;      // of each window
  std::string report;  // a report one limit of the sweep must end in ("": none)
};

void PrintTo(const Sweep& sweep, std::ostream* os) { *os << sweep.name; }

// Enough work that four threads start (ThreadsWorthStarting), little
// enough that a run under one thread stays short.
const Params kGrid = Rectangle(256, 256, 500, "-2.0", "0.5", "-1.25", "1.25");

void WriteFiles(const ScratchDir& dir, const Sweep& sweep) {
  Params p = kGrid;
  p.nst = sweep.thresholds;
  dir.write("PLAVEN.INP", ParameterFile(p));
  std::vector<std::string> lines;
  for (int k = 0; k < sweep.thresholds; ++k) lines.push_back(std::to_string(4.0 / (k + 2)));
  dir.write("ZIRKO.DAT", CrLfFile(lines));
}

RunResult RunUnder(const ScratchDir& dir, const Sweep& sweep, long limit_kib) {
  ::unlink(dir.file("PLAVEN.BIN").c_str());
  RunOptions options{.env = {{"PLAVEN_THREADS", std::to_string(sweep.threads)}}};
  if (limit_kib > 0) options.limits = {{RLIMIT_AS, limit_kib * kKib}};
  return RunJob(dir, options);
}

// The least limit, to 4 KiB, under which the job gets as far as its first
// console line: below it the program does not even start.
long StartingLimit(const ScratchDir& dir, const Sweep& sweep) {
  long fails = 256, starts = 1 << 20;  // KiB
  while (starts - fails > 4) {
    const long mid = (fails + starts) / 2 / 4 * 4;
    (RunUnder(dir, sweep, mid).out.empty() ? fails : starts) = mid;
  }
  return starts;
}

// The default stack of a thread the job starts: the stack limit.
long ThreadStackKib() {
  struct rlimit stack;
  if (::getrlimit(RLIMIT_STACK, &stack) != 0 || stack.rlim_cur == RLIM_INFINITY) return 8192;
  return static_cast<long>(stack.rlim_cur) / kKib;
}

class AddressSpace : public ::testing::TestWithParam<Sweep> {};

TEST_P(AddressSpace, EveryLimitEndsInTheJobsOwnWay) {
  if (PLAVEN_SANITIZED) {
    GTEST_SKIP() << "a sanitized job reserves more address space than any limit swept";
  }
  const Sweep& sweep = GetParam();
  ScratchDir dir;
  WriteFiles(dir, sweep);
  const RunResult full = RunUnder(dir, sweep, 0);
  ASSERT_EQ(full.status, 1) << full.err;
  const std::string full_file = dir.read("PLAVEN.BIN");
  ASSERT_EQ(full_file.size(), 256u * 256u / 32u * kRecordBytes);

  const long start = StartingLimit(dir, sweep);
  bool report_seen = false;
  for (int window = 0; window < sweep.stacks; ++window) {
    const long from = start + window * (ThreadStackKib() + 4);
    for (long limit = from; limit < from + sweep.width_kib; limit += sweep.step_kib) {
      const RunResult got = RunUnder(dir, sweep, limit);
      const std::string file = dir.exists("PLAVEN.BIN") ? dir.read("PLAVEN.BIN") : "";
      const std::string where = std::to_string(limit) + " KiB: status " +
                                std::to_string(got.status) + ", " + got.err;
      ASSERT_FALSE(got.out.empty()) << where;
      if (got.status == 1) {
        EXPECT_EQ(got.out, full.out) << where;
        EXPECT_EQ(got.err, full.err) << where;
        EXPECT_TRUE(file == full_file) << where;
        continue;
      }
      ASSERT_EQ(got.status, 255) << where;
      // A report for lacking memory: a channel connection, a name or a
      // buffer.
      const bool lacking = got.err.find("Error number 3000") != std::string::npos ||
                           got.err.find("Error number 3035") != std::string::npos ||
                           got.err.find("Error number 3071") != std::string::npos;
      EXPECT_TRUE(lacking) << where;
      EXPECT_EQ(file.size() % kRecordBytes, 0u) << where;
      EXPECT_TRUE(full_file.compare(0, file.size(), file) == 0) << where;
      if (!sweep.report.empty() && got.err.find(sweep.report) != std::string::npos) {
        report_seen = true;
      }
    }
  }
  if (!sweep.report.empty()) {
    EXPECT_TRUE(report_seen) << "no limit ended in " << sweep.report;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, AddressSpace,
    ::testing::Values(
        Sweep{"OneThread", 1, 3, 1, 16, 1024, ""},
        Sweep{"FourThreads", 4, 3, 4, 16, 1024, ""},
        // The step table grows as ZIRKO.DAT is read: 100000 thresholds.
        Sweep{"AGrowingStepTable", 1, 100000, 1, 64, 1024,
              Report(177, "RDSTEPS ", 3071)}),
    [](const ::testing::TestParamInfo<Sweep>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
