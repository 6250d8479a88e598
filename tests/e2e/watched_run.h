// A run of a job binary that the test watches and steers while it runs:
// signals sent when the test has seen the event it waits for (a text on
// standard error, the process stopped), and the run's end. For the ends
// where the job's streams or its result file are not read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

#include "job_run.h"

namespace e2e {

class WatchedRun {
 public:
  // Starts `program` in `dir` with a clean environment plus `env`, standard
  // input from /dev/null, standard output on `output` (a descriptor of the
  // test's; -1: a pipe that the test drains) and standard error on a pipe
  // that the test reads.
  WatchedRun(const testing_support::ScratchDir& dir, const std::string& program, int output,
             const std::vector<std::pair<std::string, std::string>>& env = {});
  // A run still going is killed.
  ~WatchedRun();
  WatchedRun(const WatchedRun&) = delete;
  WatchedRun& operator=(const WatchedRun&) = delete;

  pid_t pid() const { return pid_; }
  void Send(int signal_number) const;
  // Waits until standard error holds `text`; false when it ended first.
  bool ErrorShows(const std::string& text);
  // Waits until `seen()` holds, looking again each millisecond; false when
  // the run ended first.
  template <typename Seen>
  bool Sees(Seen seen) {
    while (!seen()) {
      if (Ended()) return seen();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Waits until the process has stopped; false when it ended instead.
  bool Stopped();
  // Waits for the end: both streams as far as they were read, and the
  // status (128 + the signal for a run a signal ended). A run that has not
  // ended kHangMs after the call is killed: a hang, never a verdict on
  // speed.
  testing_support::RunResult End();

  static constexpr int kHangMs = 20000;

 private:
  void Read(int fd, std::string& into, bool& ended);
  // Standard error has come to its end: the process is gone.
  bool Ended();

  pid_t pid_ = -1;
  bool reaped_ = false;
  std::mutex mutex_;
  std::condition_variable grew_;
  std::string out_, err_;
  bool out_ended_ = false, err_ended_ = false;
  std::thread out_reader_, err_reader_;
};

// A pipe of the test's whose reading end nobody reads, with room left for
// exactly `room` bytes; its reading end stays open with the test, so a
// write beyond the room waits.
struct StuckPipe {
  explicit StuckPipe(std::size_t room);
  ~StuckPipe();
  int read_end = -1, write_end = -1;
  std::size_t filled = 0;  // the bytes put in by the test
  // The bytes in the pipe now.
  std::size_t Held() const;
};

}  // namespace e2e
