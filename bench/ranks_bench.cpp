// The job on MPI ranks of this machine against the job alone on all its
// CPUs: for 1, 2 and 4 ranks the CPUs are split evenly (PLAVEN_THREADS per
// rank = CPUs / ranks). Prints the wall times and their ratio, and checks
// that the console, the status and PLAVEN.BIN are the same.
//
// mpirun waits a second before it ends ranks that outlive rank 0 (the job
// always ends with a non-zero status), even when none do; the runs here are
// spared that fixed wait, so the ratio shows what the hand-out and the
// writing on rank 0 cost. The launcher's own start and end are shown apart
// (an empty grid on the same ranks).
//   plaven_ranks_bench
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "scan/scan.h"
#include "workloads.h"

namespace {

struct Outputs {
  double seconds = 0.0;
  int status = -1;
  std::string bin, out, err;
};

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string ParameterFile(const bench::Workload& w) {
  char text[512];
  std::snprintf(text, sizeof text,
                "%10d\r\n%10d\r\n%10d\r\n%.9f\r\n%.9f\r\n%.9f\r\n%.9f\r\n%.9f\r\n%10d\r\n", w.nx,
                w.ny, w.max, w.rmax, w.xmin, w.xmax, w.ymin, w.ymax, 16);
  return text;
}

// The job in a scratch directory: plaven alone, or the rank program on
// `ranks` ranks of mpirun (started directly, so the figures hold no
// hand-over from plaven).
Outputs Run(const bench::Workload& w, int ranks, int threads) {
  char pattern[] = "/tmp/plaven-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::abort();
  const std::filesystem::path dir = pattern;
  std::ofstream(dir / "PLAVEN.INP", std::ios::binary) << ParameterFile(w);
  std::filesystem::copy_file(std::filesystem::path(PLAVEN_SOURCE_DIR) / "example/ZIRKO.DAT",
                             dir / "ZIRKO.DAT");
  std::vector<std::string> words = {PLAVEN_BINARY};
  if (ranks > 0) {
    words = {MPIRUN, "--allow-run-as-root", "--oversubscribe", "--bind-to", "none",
             "--stdin", "none", "-q", "-np", std::to_string(ranks), PLAVEN_RANKS_BINARY};
  }
  const std::string thread_count = std::to_string(threads);
  Outputs o;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    const int out = ::open("console.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open("console.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) ::_exit(127);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::setenv("PLAVEN_THREADS", thread_count.c_str(), 1);
    ::setenv("OMPI_MCA_odls_base_sigkill_timeout", "0", 1);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  o.bin = Slurp(dir / "PLAVEN.BIN");
  o.out = Slurp(dir / "console.out");
  o.err = Slurp(dir / "console.err");
  std::filesystem::remove_all(dir);
  return o;
}

// The fastest of a few runs: the machine may be busy with other work.
constexpr int kRepeats = 3;

void KeepFaster(Outputs& best, Outputs next) {
  if (best.status < 0 || next.seconds < best.seconds) best = std::move(next);
}

Outputs Best(const bench::Workload& w, int ranks, int threads) {
  Outputs best;
  for (int k = 0; k < kRepeats; ++k) KeepFaster(best, Run(w, ranks, threads));
  return best;
}

}  // namespace

int main() {
  // Near the boundary (the valley between the cardioid and the main bulb):
  // escapes of every depth beside points bounded for all passes.
  bench::Workload boundary{"boundary 1536x1152, MAX 32767", 1536, 1152, 32767,
                                 4.0f, -0.8f, -0.7f, 0.05f, 0.15f};
  bench::Workload cardioid = bench::kDeepLarge;
  cardioid.name = "cardioid 1536x1152, MAX 32767";
  cardioid.nx = 1536;
  cardioid.ny = 1152;
  bench::Workload empty = boundary;
  empty.nx = 0;
  const int cpus = job::ThreadsFromEnvironment();
  bool same = true;
  double launch_seconds[5] = {};
  for (int ranks : {1, 2, 4}) {
    launch_seconds[ranks] = Best(empty, ranks, cpus / ranks).seconds;
    std::printf("launcher alone, %d ranks: %.3f s\n", ranks, launch_seconds[ranks]);
  }
  for (const bench::Workload* w : {&boundary, &cardioid}) {
    std::printf("%s (best of %d, taken in turn)\n", w->name.c_str(), kRepeats);
    // The runs take turns, so that a change in the machine's load weighs on
    // all of them alike.
    Outputs alone, spread[5];
    for (int k = 0; k < kRepeats; ++k) {
      KeepFaster(alone, Run(*w, 0, cpus));
      for (int ranks : {1, 2, 4}) KeepFaster(spread[ranks], Run(*w, ranks, cpus / ranks));
    }
    std::printf("  alone, %2d threads          %7.3f s\n", cpus, alone.seconds);
    for (int ranks : {1, 2, 4}) {
      const Outputs& s = spread[ranks];
      const bool identical = alone.bin == s.bin && alone.out == s.out && alone.err == s.err &&
                             alone.status == s.status;
      std::printf("  %d ranks x %2d threads      %7.3f s   ratio %.3f   less the launcher %.3f   %s\n",
                  ranks, cpus / ranks, s.seconds, s.seconds / alone.seconds,
                  (s.seconds - launch_seconds[ranks]) / alone.seconds,
                  identical ? "identical" : "DIFFERENT");
      same = same && identical;
    }
  }
  return same ? EXIT_SUCCESS : EXIT_FAILURE;
}
