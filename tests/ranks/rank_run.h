// Runs the job on MPI ranks (through mpirun) or alone, in a scratch
// directory, with a time limit: both streams, the exit status, and a break
// sent to rank 0 or to the launcher once the scan is under way.
#pragma once

#include <string>
#include <vector>

#include "job_run.h"

namespace ranks_testing {

enum class Break {
  kNone,
  kRankZero,  // SIGINT to the process of rank 0 (or to the job run alone)
  kLauncher,  // SIGTERM to mpirun
  kWorker,    // SIGKILL to the process of rank 1
  kStoppedWorker,  // SIGSTOP to the process of rank 1, never continued
  kSlowWorker,     // rank 1 stopped and continued over and over, at a tenth
                   // of its speed
  kJoining,   // SIGINT to rank 0 while it joins the ranks, before the job's
              // first line
};

struct RankRunOptions {
  int ranks = 0;                      // 0: the job alone, without a launcher
  int threads = 2;                    // PLAVEN_THREADS of every rank
  std::vector<std::string> args = {};  // the job's command line
  long file_size_limit = -1;          // a file-size limit on rank 0 (bytes), when not -1
  Break brk = Break::kNone;           // sent once the "is writing" line is out,
  bool brk_after_first_record = true; // and then the first record is in PLAVEN.BIN
                                      // (kJoining: see there)
  std::string brk_after_file = {};    // and then this file exists, when not empty
  std::vector<std::string> launcher_args = {};  // extra mpirun options
  std::vector<std::string> env = {};  // extra NAME=VALUE entries
  std::vector<std::string> prefix = {};  // a command that runs the launcher
  std::string program = PLAVEN_BINARY;   // the program the launcher (or the run) starts
};

struct RankRunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal
  bool timed_out = false;
  // The launcher itself failed once rank 0 had ended: it crashed in its own
  // shutdown (its crash report names its finalizing), or it still ran at the
  // time limit with no rank 0 left. The job's part was over; such a run says
  // nothing of the job and is made again.
  bool launcher_failed_after_the_job = false;
};

// Runs `run` (one prepared run of the ranks) again while the launcher fails
// after the job's end, up to kLauncherAttempts times in all.
inline constexpr int kLauncherAttempts = 3;
template <class Run>
auto RetryingTheLauncher(Run run) {
  auto outcome = run();
  for (int attempt = 1;
       attempt < kLauncherAttempts && outcome.run.launcher_failed_after_the_job; ++attempt) {
    outcome = run();
  }
  return outcome;
}

// The launcher, or an empty string when it is not installed.
std::string Launcher();

// Why the ranks cannot be tested here (the job built without MPI, or no
// launcher), or an empty string.
std::string WhyNotTestable();

// The launcher setting of the documented command line: mpirun takes any
// status but 0 for a failure and, by default, waits a second or two for
// ranks that might outlive rank 0 (none do) before it returns; the job's
// normal end has status 1.
inline const std::string kNoKillWait = "OMPI_MCA_odls_base_sigkill_timeout=0";

// The documented command line for `ranks` ranks, up to the job's binary.
std::vector<std::string> LauncherCommand(int ranks);

// Where two result files first differ, for failure messages: the record
// and the sizes.
std::string FirstDifference(const std::string& a, const std::string& b);

RankRunResult RunRanks(const testing_support::ScratchDir& dir, const RankRunOptions& options);

}  // namespace ranks_testing
