/*
 * Runs a job binary as a child process and gathers its output on reader threads while the test
 * steers it with signals. The readers append to the strings under mutex_ and notify grew_, which
 * is what ErrorShows waits on. End reaps the child, joins the readers and only then copies the
 * strings, so it needs no lock; reaped_ records that the status has been taken, so that no second
 * wait is tried. StuckPipe supplies a nearly full pipe to serve as the child's console.
 */
#include "watched_run.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

WatchedRun::WatchedRun(const testing_support::ScratchDir& dir, const std::string& program,
                       int output, const std::vector<std::pair<std::string, std::string>>& env) {
  int out_pipe[2] = {-1, -1}, err_pipe[2];
  if ((output < 0 && ::pipe(out_pipe) != 0) || ::pipe(err_pipe) != 0) std::abort();
  std::vector<std::string> env_strings = {"PATH=/usr/bin:/bin",
                                          "PLAVEN.ERR=" + dir.file(".no-catalogue/PLAVEN.ERR")};
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  // The pointers are taken only once env_strings is complete, because a later push_back could move
  // the strings.
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string name = program;
  char* argv[] = {name.data(), nullptr};
  pid_ = ::fork();
  if (pid_ == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    const int quiet = ::open("/dev/null", O_RDONLY);
    ::dup2(quiet, 0);
    ::dup2(output >= 0 ? output : out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::closefrom(3);
    ::execve(name.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(err_pipe[1]);
  // The parent's copy of the writing end had to be closed first, or this reader would never see
  // the end of the stream.
  err_reader_ = std::thread([this, fd = err_pipe[0]] { Read(fd, err_, err_ended_); });
  if (output < 0) {
    ::close(out_pipe[1]);
    out_reader_ = std::thread([this, fd = out_pipe[0]] { Read(fd, out_, out_ended_); });
  }
}

WatchedRun::~WatchedRun() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    End();
  }
}

void WatchedRun::Read(int fd, std::string& into, bool& ended) {
  char buffer[4096];
  for (;;) {
    // The read happens outside the lock, so a silent child does not block those who look at the
    // strings.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    if (n <= 0) {
      ended = true;
      grew_.notify_all();
      break;
    }
    into.append(buffer, static_cast<std::size_t>(n));
    grew_.notify_all();
  }
  ::close(fd);
}

bool WatchedRun::Ended() {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_ended_;
}

void WatchedRun::Send(int signal_number) const { ::kill(pid_, signal_number); }

bool WatchedRun::ErrorShows(const std::string& text) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The end of the stream also wakes the wait, so a run that dies without the text gives false
  // instead of a hang.
  grew_.wait(lock, [&] { return err_.find(text) != std::string::npos || err_ended_; });
  return err_.find(text) != std::string::npos;
}

bool WatchedRun::Stopped() {
  int status = 0;
  // WUNTRACED reports a stop without reaping the child, so End can still collect its status later.
  while (::waitpid(pid_, &status, WUNTRACED) < 0) {
    if (errno != EINTR) return false;
  }
  if (WIFSTOPPED(status)) return true;
  reaped_ = true;  // it ended instead; End() gives no status then
  return false;
}

testing_support::RunResult WatchedRun::End() {
  std::mutex hang_mutex;
  std::condition_variable ended;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(hang_mutex);
    // The predicate is checked before waiting, so a notification sent before this thread gets here
    // is not lost.
    if (!ended.wait_for(lock, std::chrono::milliseconds(kHangMs), [&] { return done; })) {
      ::kill(pid_, SIGKILL);
    }
  });
  int status = 0;
  bool waited = false;
  if (!reaped_) {
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited = true;
    reaped_ = true;
  }
  {
    std::lock_guard<std::mutex> lock(hang_mutex);
    done = true;
  }
  ended.notify_all();
  watchdog.join();
  if (err_reader_.joinable()) err_reader_.join();
  if (out_reader_.joinable()) out_reader_.join();
  testing_support::RunResult result;
  result.out = out_;
  result.err = err_;
  // A run killed by the watchdog gives 128 + 9 = 137; -1 means that Stopped had already taken the
  // status.
  result.status = !waited              ? -1
                  : WIFEXITED(status) ? WEXITSTATUS(status)
                                      : 128 + WTERMSIG(status);
  return result;
}

StuckPipe::StuckPipe(std::size_t room) {
  int ends[2];
  // Non-blocking while it is filled, so a fill that does not fit comes back short and aborts
  // instead of hanging.
  if (::pipe2(ends, O_NONBLOCK) != 0) std::abort();
  read_end = ends[0];
  write_end = ends[1];
  const int capacity = ::fcntl(write_end, F_GETPIPE_SZ);
  if (capacity < 0 || static_cast<std::size_t>(capacity) < room) std::abort();
  // With a capacity of 65536 and a room of 50, 65486 bytes are put in.
  const std::string fill(static_cast<std::size_t>(capacity) - room, 'x');
  if (::write(write_end, fill.data(), fill.size()) != static_cast<ssize_t>(fill.size())) {
    std::abort();
  }
  filled = fill.size();
  // The job's writes wait for room, as on any pipe.
  ::fcntl(write_end, F_SETFL, 0);
}

StuckPipe::~StuckPipe() {
  ::close(read_end);
  ::close(write_end);
}

std::size_t StuckPipe::Held() const {
  // FIONREAD counts without consuming, and the count includes the filler.
  int n = 0;
  ::ioctl(read_end, FIONREAD, &n);
  return static_cast<std::size_t>(n);
}

}  // namespace e2e
