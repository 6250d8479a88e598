// The whole job through its binary, run in a scratch directory.
//
// First, per form of the lanes the processor runs, the job on one core
// (pinned to the CPU that was fastest just before, to /dev/null) against
// the plain loop of the yardstick of the same width where it is built (the
// target plaven_yardstick, from the yardstick beside the checkout): ns per
// pass on the deep cardioid and the boundary close-up, ns per point on the
// shallow whole set, each the median of the rounds, with the median of each
// round's ratio (both sides whole processes, run one after the other).
//
// Then three workloads: the job as shipped on one thread and on all
// threads, each to a real result file and to /dev/null, to a result file
// that a run before left (the re-run, with the time that emptying that
// file takes beside it), all threads in each narrower form of the lanes,
// and the job with the literal scan and one write per record;
// the shallow and the mixed ones also on 2, 4 and 8 threads. Every setting
// runs once per round, for `rounds` rounds; prints the median wall time of
// each, the peak memory (the child's maximum resident set, from wait4) and
// the medians of each round's ratios. Every run's result file, console and
// status must be those of the literal job. The deep cardioid's literal side
// runs on a smaller grid of the same region and is compared per pass; the
// shallow one is also run on a quarter of its grid, for the memory from a
// grid to one four times as large.
//   plaven_job_bench [rounds]   (default 3)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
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

std::string Slurp(const std::filesystem::path& path) {
  if (!std::filesystem::exists(path)) return "";
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// A result file's size and a 64-bit digest of its bytes (FNV-1a), read in
// pieces: the benchmark holds no result file in memory, so the children it
// forks start small and their peak memory is their own.
struct FileDigest {
  std::uintmax_t size = 0;
  std::uint64_t hash = 0;
  bool operator==(const FileDigest&) const = default;
};

FileDigest Digest(const std::filesystem::path& path) {
  FileDigest d{0, 14695981039346656037ull};
  std::ifstream f(path, std::ios::binary);
  std::vector<char> piece(1 << 16);
  while (f.read(piece.data(), static_cast<std::streamsize>(piece.size())) || f.gcount() > 0) {
    for (std::streamsize k = 0; k < f.gcount(); ++k) {
      d.hash = (d.hash ^ static_cast<std::uint8_t>(piece[static_cast<std::size_t>(k)])) *
               1099511628211ull;
    }
    d.size += static_cast<std::uintmax_t>(f.gcount());
  }
  return d;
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

// How a run is made: the program, its thread count (0: as it chooses),
// whether the result file goes to /dev/null, the form of lanes it is asked
// for ("": as it chooses), the CPU it is pinned to (-1: none), its
// arguments (the yardstick's), and whether a run before it left its result
// file in place.
struct Setting {
  const char* program;
  int threads;
  bool null_result;
  const char* lanes = "";
  int cpu = -1;
  const char* args = "";
  bool rerun = false;
};

// The arguments of `text`, split at blanks.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text + " ") {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

// Runs the setting in `dir` with both console streams to files there.
JobRun RunIn(const std::filesystem::path& dir, const Setting& s) {
  JobRun run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    const int out = ::open("console.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open("console.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) ::_exit(127);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (s.threads > 0) ::setenv("PLAVEN_THREADS", std::to_string(s.threads).c_str(), 1);
    if (s.null_result) ::setenv("PLAVEN.BIN", "/dev/null", 1);
    if (*s.lanes != '\0') ::setenv("PLAVEN_LANES", s.lanes, 1);
    if (s.cpu >= 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(s.cpu, &one);
      if (::sched_setaffinity(0, sizeof one, &one) != 0) ::_exit(127);
    }
    std::vector<std::string> words = Words(s.args);
    std::vector<char*> argv{const_cast<char*>(s.program)};
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execv(s.program, argv.data());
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

// The runs are started by a launcher process forked before the benchmark
// has touched much memory: a child's peak resident set counts what it
// shared with its parent at the fork, so the job's own peak shows only
// above the launcher's few hundred KiB.
struct Request {
  char dir[512];
  char program[512];
  char lanes[16];
  char args[256];
  int threads;
  int cpu;
  bool null_result;
};

struct Launcher {
  int requests = -1;
  int replies = -1;

  void Start() {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) std::abort();
    if (::fork() == 0) {
      ::close(to[1]);
      ::close(from[0]);
      Request r;
      while (::read(to[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r)) {
        const JobRun run =
            RunIn(r.dir, {r.program, r.threads, r.null_result, r.lanes, r.cpu, r.args});
        if (::write(from[1], &run, sizeof run) != static_cast<ssize_t>(sizeof run)) break;
      }
      ::_exit(0);
    }
    ::close(to[0]);
    ::close(from[1]);
    requests = to[1];
    replies = from[0];
  }

  JobRun Run(const std::filesystem::path& dir, const Setting& s) {
    Request r = {};
    std::snprintf(r.dir, sizeof r.dir, "%s", dir.c_str());
    std::snprintf(r.program, sizeof r.program, "%s", s.program);
    std::snprintf(r.lanes, sizeof r.lanes, "%s", s.lanes);
    std::snprintf(r.args, sizeof r.args, "%s", s.args);
    r.cpu = s.cpu;
    r.threads = s.threads;
    r.null_result = s.null_result;
    JobRun run;
    if (::write(requests, &r, sizeof r) != static_cast<ssize_t>(sizeof r) ||
        ::read(replies, &run, sizeof run) != static_cast<ssize_t>(sizeof run)) {
      std::abort();
    }
    return run;
  }
};
Launcher launcher;

struct Outputs {
  double seconds = 0.0;  // the median over the repeats
  long peak_kib = 0;     // the largest
  int status = -1;
  FileDigest bin;
  std::string out, err;
  double emptying_seconds = 0.0;  // a re-run's: emptying the result file it left
};

// The seconds that emptying `path` takes, as a run's first record write
// empties the file that a run before left: the part of a re-run that a run
// to a new file does not have.
double EmptyingSeconds(const std::filesystem::path& path) {
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  const auto end = std::chrono::steady_clock::now();
  if (fd < 0) return 0.0;
  ::close(fd);
  return std::chrono::duration<double>(end - start).count();
}

// One run of a setting in a fresh scratch directory, its outputs kept.
Outputs RunOnce(const bench::Workload& w, const std::string& steps, const Setting& s) {
  Scratch dir;
  WriteFile(dir.path / "PLAVEN.INP", ParameterFile(w));
  WriteFile(dir.path / "ZIRKO.DAT", steps);
  if (s.rerun) launcher.Run(dir.path, s);
  const JobRun run = launcher.Run(dir.path, s);
  Outputs o;
  o.seconds = run.seconds;
  o.peak_kib = run.peak_kib;
  o.status = run.status;
  o.bin = Digest(dir.path / "PLAVEN.BIN");
  o.out = Slurp(dir.path / "console.out");
  o.err = Slurp(dir.path / "console.err");
  if (s.rerun) o.emptying_seconds = EmptyingSeconds(dir.path / "PLAVEN.BIN");
  return o;
}

double MedianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool Same(const Outputs& a, const Outputs& b, bool files) {
  return (!files || a.bin == b.bin) && a.out == b.out && a.err == b.err && a.status == b.status;
}

double Passes(const bench::Workload& w, int threads) {
  const job::ScanRequest request = bench::RequestFor(w);
  const job::ScanStats stats = job::ScanValues(request, 0, job::PointCount(request), {},
                                               {threads, true}, [](const job::ValueStretch&) {});
  return static_cast<double>(stats.passes);
}

// The forms of the lanes this processor runs, widest first.
std::vector<job::LaneForm> RunnableForms() {
  std::vector<job::LaneForm> forms;
  for (const job::LaneForm form : job::kLaneForms) {
    if (job::ProcessorRuns(form)) forms.push_back(form);
  }
  return forms;
}

// The passes the yardstick reports ("passes N" on its line), or 0.
double YardstickPasses(const std::string& line) {
  const std::size_t at = line.find(" passes ");
  return at == std::string::npos ? 0.0 : std::atof(line.c_str() + at + 8);
}

// The yardstick's command line for a workload and a form: its fastest
// settings for the deep, the mixed and the shallow work.
std::string YardstickArgs(const bench::Workload& w, job::LaneForm form, bool shallow, bool deep) {
  const char* isa = form == job::LaneForm::kAvx512 ? "avx512"
                    : form == job::LaneForm::kAvx2 ? "avx2"
                                                   : "scalar";
  const char* mode = deep ? "acc 8 256" : shallow ? "blk 4 4" : "cnt 8 64";
  char text[256];
  std::snprintf(text, sizeof text, "%s d %s %d %d %d %.9g %.9g %.9g %.9g %.9g", isa, mode, w.nx,
                w.ny, w.max, w.rmax, w.xmin, w.xmax, w.ymin, w.ymax);
  return text;
}

// The seconds that a fixed piece of work takes on the CPU this thread runs
// on: chains of multiplies and adds side by side, as many as the CPU can
// take at once, so that like the job's lanes it runs as fast as the CPU
// issues them, and slower where a neighbour on the same core takes its
// share.
double SpinSeconds() {
  constexpr int kSteps = 1 << 17;  // about 1 ms on this machine's cores
  constexpr int kChains = 16;
  const auto start = std::chrono::steady_clock::now();
  volatile double seed = 0.5;
  double x[kChains];
  for (int c = 0; c < kChains; ++c) x[c] = seed + c;
  for (int k = 0; k < kSteps; ++k) {
    for (double& v : x) v = v * 0.999999 + 0.000001;
  }
  double sum = 0.0;
  for (const double v : x) sum += v;
  seed = sum;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The allowed CPU on which a fixed piece of work ran fastest just now (the
// median of a few tries on each), so that a pinned run and its yardstick
// share a CPU that the machine's other work leaves alone: on a virtual
// machine a CPU that looks idle can still run slowly, its core shared with
// work this system does not see. Both sides of a pair run on it, so the
// choice favours neither.
int FastestCpu() {
  constexpr int kTries = 5;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
  int fastest = -1;
  double least = 0.0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0) continue;
    std::vector<double> tries;
    for (int k = 0; k < kTries; ++k) tries.push_back(SpinSeconds());
    const double seconds = MedianOf(tries);
    if (fastest < 0 || seconds < least) {
      fastest = cpu;
      least = seconds;
    }
  }
  ::sched_setaffinity(0, sizeof allowed, &allowed);
  return fastest;
}

// One core, per form: the job against the yardstick of its width, each
// workload on the CPU that was fastest just before it.
void OneCore(int repeats, const std::string& steps) {
  const std::string yardstick =
      std::filesystem::exists(PLAVEN_YARDSTICK) ? PLAVEN_YARDSTICK : std::string();
  std::printf("one core (the fastest CPU before each workload), to /dev/null; yardstick: %s\n",
              yardstick.empty() ? "not built (none beside the checkout, or its target not built)"
                                : yardstick.c_str());
  std::printf("| lanes | workload | CPU | plaven | yardstick | plaven / yardstick |\n|---|---|---|---|---|---|\n");
  struct Work {
    const bench::Workload* workload;
    bool shallow, deep;
  };
  for (const job::LaneForm form : RunnableForms()) {
    for (const Work& work : {Work{&bench::kDeepLarge, false, true},
                             Work{&bench::kBoundaryCloseUp, false, false},
                             Work{&bench::kWholeSetLarge, true, false}}) {
      // The plain form on a quarter of each side of the grid (the deep one
      // at the literal job's size): the same work per pass and per point in
      // a sixteenth of the time.
      bench::Workload w = *work.workload;
      if (form == job::LaneForm::kPlain) {
        w.nx /= 4;
        w.ny /= 4;
        w.name += " (a quarter of each side)";
      }
      const job::ScanRequest request = bench::RequestFor(w);
      const double passes = static_cast<double>(
          job::ScanValues(request, 0, job::PointCount(request), {}, {1, form},
                          [](const job::ValueStretch&) {})
              .passes);
      const double points = static_cast<double>(w.nx) * w.ny;
      const double per = work.shallow ? points : passes;  // ns per point, or per pass
      const std::string args = YardstickArgs(w, form, work.shallow, work.deep);
      std::vector<double> ours, theirs, ratio;
      const int cpu = FastestCpu();
      for (int round = 0; round < repeats; ++round) {
        const Outputs run = RunOnce(w, steps, {PLAVEN_BINARY, 1, true, job::LaneFormName(form), cpu});
        ours.push_back(1e9 * run.seconds / per);
        if (yardstick.empty()) continue;
        const Outputs floor = RunOnce(w, steps, {yardstick.c_str(), 0, false, "", cpu, args.c_str()});
        const double floor_per = work.shallow ? points : YardstickPasses(floor.out);
        if (floor.status != 0 || floor_per <= 0) continue;
        theirs.push_back(1e9 * floor.seconds / floor_per);
        ratio.push_back(ours.back() / theirs.back());
      }
      const char* unit = work.shallow ? "ns/point" : "ns/pass";
      if (ratio.empty()) {
        std::printf("| %s | %s | %d | %.3f %s | - | - |\n", job::LaneFormName(form), w.name.c_str(),
                    cpu, MedianOf(ours), unit);
      } else {
        std::printf("| %s | %s | %d | %.3f %s | %.3f %s | %.2f x |\n", job::LaneFormName(form),
                    w.name.c_str(), cpu, MedianOf(ours), unit, MedianOf(theirs), unit,
                    MedianOf(ratio));
      }
      std::fflush(stdout);
    }
  }
}

double LoadAverage() {
  double load = 0.0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0.0;
    std::fclose(f);
  }
  return load;
}

struct Case {
  bench::Workload workload;
  bench::Workload literal;  // the literal job's grid: the same, or a smaller one of the region
};

}  // namespace

int main(int argc, char** argv) {
  launcher.Start();
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string steps = Slurp(std::filesystem::path(PLAVEN_SOURCE_DIR) / "example/ZIRKO.DAT");
  const int all = job::ThreadsFromEnvironment();
  std::printf("all threads: %d; medians of %d rounds; load average %.2f\n", all, repeats, LoadAverage());
  OneCore(repeats, steps);
  bool same = true;
  struct Summary {
    std::string name;
    double literal_ratio, null_ratio, rerun_ratio, thread_ratio;
    long peak;
    std::vector<std::pair<std::string, double>> form_ratios;  // literal / all threads
  };
  std::vector<Summary> summary;
  for (const Case& c : {Case{bench::kWholeSetLarge, bench::kWholeSetLarge},
                        Case{bench::kBoundary, bench::kBoundary},
                        Case{bench::kDeepLarge, bench::kDeep}}) {
    const bench::Workload& w = c.workload;
    const bool literal_same_grid = w.nx == c.literal.nx && w.ny == c.literal.ny;
    const double passes = Passes(w, all);
    const double literal_passes = literal_same_grid ? passes : Passes(c.literal, all);
    std::printf("%s: %.3g passes\n", w.name.c_str(), passes);
    // Every setting once per round, the rounds one after another, so that
    // a change in the machine's load weighs on all settings alike; the
    // ratios are the medians of each round's own ratios.
    struct Series {
      std::string what;
      const bench::Workload* workload;
      Setting setting;
      std::vector<double> seconds = {};
      long peak_kib = 0;
      Outputs last = {};
      Series(std::string text, const bench::Workload* on, Setting how)
          : what(std::move(text)), workload(on), setting(how) {}
    };
    std::vector<Series> series = {
        {literal_same_grid ? "literal job" : "literal job, " + c.literal.name, &c.literal,
         {PLAVEN_LITERAL_BINARY, 1, false}},
        {"1 thread, to a file", &w, {PLAVEN_BINARY, 1, false}},
        {"1 thread, to /dev/null", &w, {PLAVEN_BINARY, 1, true}},
        {"all threads, to a file", &w, {PLAVEN_BINARY, all, false}},
        {"all threads, to /dev/null", &w, {PLAVEN_BINARY, all, true}},
        {"all threads, to a file left before", &w, {PLAVEN_BINARY, all, false, "", -1, "", true}}};
    // All threads in each narrower form of the lanes, to a file.
    const std::vector<job::LaneForm> forms = RunnableForms();
    const std::size_t first_form = series.size();
    for (std::size_t k = 1; k < forms.size(); ++k) {
      series.push_back({std::string("all threads, ") + job::LaneFormName(forms[k]) + " lanes", &w,
                        {PLAVEN_BINARY, all, false, job::LaneFormName(forms[k])}});
    }
    if (literal_same_grid) {
      for (int threads : {2, 4, 8}) {
        if (threads < all) {
          series.push_back({std::to_string(threads) + " threads, to a file", &w,
                            {PLAVEN_BINARY, threads, false}});
        }
      }
    }
    const Outputs reference =
        literal_same_grid ? Outputs{} : RunOnce(w, steps, {PLAVEN_BINARY, all, false});
    std::vector<double> literal_ratio, null_ratio, rerun_ratio, thread_ratio, emptying;
    std::vector<std::vector<double>> form_ratio(forms.size());
    for (int round = 0; round < repeats; ++round) {
      for (Series& r : series) {
        r.last = RunOnce(*r.workload, steps, r.setting);
        r.seconds.push_back(r.last.seconds);
        r.peak_kib = std::max(r.peak_kib, r.last.peak_kib);
        const Outputs& want = r.workload == &c.literal ? series[0].last
                              : literal_same_grid      ? series[0].last
                                                       : reference;
        if (!Same(r.last, want, !r.setting.null_result)) {
          std::printf("  %s: outputs DIFFER from the literal job's\n", r.what.c_str());
          same = false;
        }
      }
      literal_ratio.push_back((series[0].seconds.back() / literal_passes) /
                              (series[3].seconds.back() / passes));
      null_ratio.push_back(series[3].seconds.back() / series[4].seconds.back());
      rerun_ratio.push_back(series[5].seconds.back() / series[4].seconds.back());
      emptying.push_back(series[5].last.emptying_seconds / series[4].seconds.back());
      form_ratio[0].push_back(literal_ratio.back());
      for (std::size_t k = 1; k < forms.size(); ++k) {
        form_ratio[k].push_back((series[0].seconds.back() / literal_passes) /
                                (series[first_form + k - 1].seconds.back() / passes));
      }
      thread_ratio.push_back(series[1].seconds.back() / series[3].seconds.back());
    }
    for (const Series& r : series) {
      std::printf("  %-34s %9.3f s  peak %8ld KiB  status %d\n", r.what.c_str(), MedianOf(r.seconds),
                  r.peak_kib, r.last.status);
    }
    if (!literal_same_grid) {
      const Outputs small = RunOnce(c.literal, steps, {PLAVEN_BINARY, all, false});
      std::printf("  fast job on the literal job's grid: %s\n",
                  Same(small, series[0].last, true) ? "identical" : "DIFFERENT");
      same = same && Same(small, series[0].last, true);
    }
    summary.push_back({w.name, MedianOf(literal_ratio), MedianOf(null_ratio), MedianOf(rerun_ratio),
                       MedianOf(thread_ratio), series[3].peak_kib, {}});
    for (std::size_t k = 0; k < forms.size(); ++k) {
      summary.back().form_ratios.push_back({job::LaneFormName(forms[k]), MedianOf(form_ratio[k])});
    }
    std::printf("  literal job / all threads (per pass): %.1f x   to a file / to /dev/null: %.3f (a file left before: %.3f)   1 thread / all threads: %.1f x\n",
                summary.back().literal_ratio, summary.back().null_ratio, summary.back().rerun_ratio,
                summary.back().thread_ratio);
    // The re-run's first record write empties the file left before, on the
    // thread that writes every record after it: this part of the re-run
    // cannot overlap the records' writes.
    std::printf("  emptying the file left before (%.1f MB): %.2f ms, %.3f of the run to /dev/null\n",
                static_cast<double>(series[5].last.bin.size) / 1e6,
                1e3 * series[5].last.emptying_seconds, MedianOf(emptying));
  }
  bench::Workload quarter = bench::kWholeSetLarge;
  quarter.name = "whole set 2048x2048, MAX 50";
  quarter.nx /= 2;
  quarter.ny /= 2;
  const Outputs small = RunOnce(quarter, steps, {PLAVEN_BINARY, all, false});
  std::printf("%s, all threads, to a file: %.3f s, peak %ld KiB (4096x4096: %ld KiB)\n",
              quarter.name.c_str(), small.seconds, small.peak_kib, summary.front().peak);
  std::printf("\n| workload | literal / all threads, to a file (per pass), per lanes | to a file / to /dev/null: new, left before | 1 thread / all threads | peak KiB |\n|---|---|---|---|---|\n");
  for (const Summary& s : summary) {
    std::string forms;
    for (const auto& [name, ratio] : s.form_ratios) {
      char text[64];
      std::snprintf(text, sizeof text, "%s%s %.1f x", forms.empty() ? "" : ", ", name.c_str(), ratio);
      forms += text;
    }
    std::printf("| %s | %s | %.3f, %.3f | %.1f x | %ld |\n", s.name.c_str(), forms.c_str(),
                s.null_ratio, s.rerun_ratio, s.thread_ratio, s.peak);
  }
  std::printf("load average at the end %.2f; outputs identical: %s\n", LoadAverage(), same ? "yes" : "NO");
  return same ? EXIT_SUCCESS : EXIT_FAILURE;
}
