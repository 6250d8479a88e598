// What starting the job costs: a tiny job (32 by 1, the example's
// thresholds) run through plaven, through plaven-ranks alone (in a build
// with ranks: the same job, linked with MPI), and /bin/true for the cost of
// any process, in turn, so that a change in the machine's load weighs on
// all of them alike. Prints each one's median wall time; every run of the
// job must end with its normal status.
//   plaven_start_bench [runs]   (default 200)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Program {
  std::string path;
  int status;  // the status every run must end with
  std::vector<double> milliseconds = {};
};

// One run in `dir` with both standard streams on /dev/null: the wall time
// from fork to the end of the child, or -1 for an unexpected status.
double RunOnce(const std::string& dir, const Program& program) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (::chdir(dir.c_str()) != 0 || null < 0) ::_exit(127);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(program.path.c_str(), program.path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == program.status ? took.count() : -1.0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  char pattern[] = "/tmp/plaven-start-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return EXIT_FAILURE;
  const std::filesystem::path dir = pattern;
  std::ofstream(dir / "PLAVEN.INP", std::ios::binary)
      << "        32\r\n         1\r\n      1000\r\n4.0\r\n-2.0\r\n0.5\r\n-1.25\r\n1.25\r\n"
         "        16\r\n";
  std::filesystem::copy_file(std::filesystem::path(PLAVEN_SOURCE_DIR) / "example/ZIRKO.DAT",
                             dir / "ZIRKO.DAT");
  std::vector<Program> programs = {{PLAVEN_BINARY, 1}};
  if (std::string(PLAVEN_RANKS_BINARY).size() > 0) programs.push_back({PLAVEN_RANKS_BINARY, 1});
  programs.push_back({"/bin/true", 0});
  bool sound = true;
  // A few runs first, not counted: the files come into the page cache.
  for (int k = -5; k < runs && sound; ++k) {
    for (Program& program : programs) {
      const double ms = RunOnce(dir, program);
      if (ms < 0) {
        std::fprintf(stderr, "%s ended with another status\n", program.path.c_str());
        sound = false;
        break;
      }
      if (k >= 0) program.milliseconds.push_back(ms);
    }
  }
  std::filesystem::remove_all(dir);
  if (!sound) return EXIT_FAILURE;
  std::printf("tiny job (32x1), median wall time of %d runs each, taken in turn\n", runs);
  for (const Program& program : programs) {
    std::printf("  %-50s %7.3f ms\n", program.path.c_str(), Median(program.milliseconds));
  }
  return EXIT_SUCCESS;
}
