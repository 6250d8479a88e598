// The whole job through its binary, run in a scratch directory: wall time
// and peak memory (the child's maximum resident set, from wait4) for a grid
// and one four times as large, the job as shipped (fast scan, all threads)
// against the same job with the literal scan; the result files and consoles
// must be the same.
//   plaven_job_bench
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "workloads.h"

namespace {

struct JobRun {
  double seconds = 0.0;
  long peak_kib = 0;
  int status = -1;
};

std::string Field(long value) {
  char text[16];
  std::snprintf(text, sizeof text, "%10ld", value);
  return text;
}

std::string ParameterFile(const bench::Workload& w) {
  char reals[5][32];
  const float values[5] = {w.rmax, w.xmin, w.xmax, w.ymin, w.ymax};
  for (int k = 0; k < 5; ++k) std::snprintf(reals[k], sizeof reals[k], "%.9f", values[k]);
  std::string text;
  for (const std::string& line :
       {Field(w.nx), Field(w.ny), Field(w.max), std::string(reals[0]), std::string(reals[1]),
        std::string(reals[2]), std::string(reals[3]), std::string(reals[4]), Field(16)}) {
    text += line + "\r\n";
  }
  return text;
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs `program` in `dir` with both console streams to files there.
JobRun RunIn(const std::filesystem::path& dir, const std::string& program) {
  JobRun run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    const int out = ::open("console.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) ::_exit(127);
    const int err = ::open("console.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0) ::_exit(127);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  ::wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peak_kib = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::string Slurp(const std::filesystem::path& path) {
  if (!std::filesystem::exists(path)) return "";
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

struct Scratch {
  std::filesystem::path path;
  Scratch() {
    char pattern[] = "/tmp/plaven-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    path = pattern;
  }
  ~Scratch() { std::filesystem::remove_all(path); }
};

struct Outputs {
  JobRun run;
  std::string bin, out, err;
};

Outputs RunJob(const bench::Workload& w, const std::string& steps, const std::string& program) {
  Scratch dir;
  WriteFile(dir.path / "PLAVEN.INP", ParameterFile(w));
  WriteFile(dir.path / "ZIRKO.DAT", steps);
  Outputs o;
  o.run = RunIn(dir.path, program);
  o.bin = Slurp(dir.path / "PLAVEN.BIN");
  o.out = Slurp(dir.path / "console.out");
  o.err = Slurp(dir.path / "console.err");
  return o;
}

void Report(const char* what, const Outputs& o) {
  std::printf("  %-28s %8.3f s  peak %7ld KiB  status %d  PLAVEN.BIN %zu bytes\n", what,
              o.run.seconds, o.run.peak_kib, o.run.status, o.bin.size());
}

}  // namespace

int main() {
  bench::Workload small = bench::kWholeSet;
  bench::Workload large = small;
  large.name = "whole set 1280x960, MAX 1000";
  large.nx *= 2;
  large.ny *= 2;
  const std::string steps = Slurp(std::filesystem::path(PLAVEN_SOURCE_DIR) / "example/ZIRKO.DAT");
  const int threads = job::ThreadsFromEnvironment();
  bool same = true;
  for (const bench::Workload* w : {&small, &large}) {
    std::printf("%s\n", w->name.c_str());
    const Outputs literal = RunJob(*w, steps, PLAVEN_LITERAL_BINARY);
    const Outputs fast = RunJob(*w, steps, PLAVEN_BINARY);
    Report("job, literal scan", literal);
    char label[48];
    std::snprintf(label, sizeof label, "job, fast scan, %d threads", threads);
    Report(label, fast);
    std::printf("  literal job / fast job: %.2f x\n", literal.run.seconds / fast.run.seconds);
    const bool identical = literal.bin == fast.bin && literal.out == fast.out &&
                           literal.err == fast.err && literal.run.status == fast.run.status;
    std::printf("  result file and console identical: %s\n", identical ? "yes" : "NO");
    same = same && identical;
  }
  return same ? EXIT_SUCCESS : EXIT_FAILURE;
}
