#include "job_run.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pty.h>
#include <pwd.h>
#include <strings.h>
#include <sstream>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include <filesystem>

namespace testing_support {

ScratchDir::ScratchDir() {
  char pattern[] = "/tmp/plaven-test-XXXXXX";
  char* made = ::mkdtemp(pattern);
  if (made == nullptr) std::abort();
  path_ = made;
  ::chmod(path_.c_str(), 0777);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void ScratchDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream f(file(name), std::ios::binary | std::ios::trunc);
  f << bytes;
}

std::string ScratchDir::read(const std::string& name) const {
  std::ifstream f(file(name), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool ScratchDir::exists(const std::string& name) const {
  struct stat st;
  return ::stat(file(name).c_str(), &st) == 0;
}

namespace {

// The size of a file, 0 when there is none.
long long FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

// What the run has written so far to its streams, for the watcher of its
// events; the readers append to it as the bytes come.
class Captured {
 public:
  void Drain(int fd, std::string RunResult::*stream) {
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        (streams_.*stream).append(buffer, static_cast<std::size_t>(n));
      }
      grew_.notify_all();
    }
  }
  // Waits until one of the streams holds `text` or the run has ended;
  // whether it holds it.
  bool WaitForText(const std::string& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    grew_.wait(lock, [&] { return ended_ || Holds(text); });
    return Holds(text);
  }
  // Waits until `path` holds at least `size` bytes or the run has ended;
  // whether it does. The file's growth has no notice: it is looked at
  // every millisecond.
  bool WaitForSize(const std::string& path, long long size) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (FileSize(path) >= size) return true;
      if (ended_) return false;
      grew_.wait_for(lock, std::chrono::milliseconds(1));
    }
  }
  void RunEnded() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ended_ = true;
    }
    grew_.notify_all();
  }
  // The streams, once the readers are done.
  RunResult& result() { return streams_; }

 private:
  bool Holds(const std::string& text) const {
    return streams_.out.find(text) != std::string::npos ||
           streams_.err.find(text) != std::string::npos ||
           streams_.terminal.find(text) != std::string::npos;
  }
  std::mutex mutex_;
  std::condition_variable grew_;
  bool ended_ = false;
  RunResult streams_;
};

// In the child: the stream goes to the named file, else to the pipe.
void ConnectStream(int stream, const std::string& path, int pipe_end) {
  if (path.empty()) {
    ::dup2(pipe_end, stream);
    return;
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) ::_exit(127);
  ::dup2(fd, stream);
}

// In the child: standard output becomes a pipe whose reading end is closed.
void ConnectBrokenPipe(int stream) {
  int broken[2];
  if (::pipe(broken) != 0) ::_exit(127);
  ::close(broken[0]);
  ::dup2(broken[1], stream);
  ::close(broken[1]);
}

// Sends a signal to the child at an event of the run, unless the run ended
// before.
class SignalAtEvent {
 public:
  SignalAtEvent(pid_t pid, const std::optional<RunEvent>& event, int signal_number,
                const ScratchDir& dir, Captured& captured) {
    if (!event) return;
    thread_ = std::thread([this, pid, event, signal_number, &dir, &captured] {
      if (!captured.WaitForText(event->text)) return;
      const std::string file = dir.file(event->file);
      if (event->size >= 0 && !captured.WaitForSize(file, event->size)) return;
      if (event->growth >= 0 && !captured.WaitForSize(file, FileSize(file) + event->growth)) return;
      // The run is not yet waited for, so its process id is still its own.
      ::kill(pid, signal_number);
      sent_ = true;
    });
  }
  // Called once the child has been waited for and `captured` told so.
  bool Join() {
    if (thread_.joinable()) thread_.join();
    return sent_;
  }

 private:
  std::thread thread_;
  bool sent_ = false;
};

// Kills a hung child after a delay, unless the run ended before.
class DelayedSignal {
 public:
  DelayedSignal(pid_t pid, int delay_ms, int signal_number) {
    if (delay_ms < 0) return;
    thread_ = std::thread([this, pid, delay_ms, signal_number] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!ended_.wait_for(lock, std::chrono::milliseconds(delay_ms), [this] { return done_; })) {
        ::kill(pid, signal_number);
      }
    });
  }
  // Called once the child has been waited for.
  void RunEnded() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};

// Whether the environment already holds the variable named like the
// catalogue (the job compares the names without regard to case).
bool NamesCatalogue(const std::vector<std::pair<std::string, std::string>>& env) {
  for (const auto& entry : env) {
    if (::strcasecmp(entry.first.c_str(), "PLAVEN.ERR") == 0) return true;
  }
  return false;
}

}  // namespace

RunResult RunJob(const ScratchDir& dir, const RunOptions& options) {
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) std::abort();
  const bool out_on_terminal =
      options.terminal == OnTerminal::Output || options.terminal == OnTerminal::Both;
  const bool err_on_terminal =
      options.terminal == OnTerminal::Error || options.terminal == OnTerminal::Both;
  int master = -1, slave = -1;
  if (options.terminal != OnTerminal::None) {
    struct termios raw;
    ::cfmakeraw(&raw);
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = 80;
    if (::openpty(&master, &slave, nullptr, &raw, &size) != 0) std::abort();
  }
  std::string program = options.program.empty() ? PLAVEN_BINARY : options.program;
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    ConnectStream(1, options.stdout_path, out_on_terminal ? slave : out_pipe[1]);
    ConnectStream(2, options.stderr_path, err_on_terminal ? slave : err_pipe[1]);
    if (options.stdout_broken_pipe) ConnectBrokenPipe(1);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    if (master >= 0) {
      ::close(master);
      ::close(slave);
    }
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    if (devnull > 2) ::close(devnull);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    for (int stream : options.closed_streams) ::close(stream);
    if (options.file_size_limit >= 0) {
      const rlim_t limit = static_cast<rlim_t>(options.file_size_limit);
      struct rlimit rl = {limit, limit};
      if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(126);
    }
    if (options.unprivileged) {
      struct passwd* nobody = ::getpwnam("nobody");
      if (nobody == nullptr || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) {
        ::_exit(126);
      }
    }
    std::vector<std::string> env_strings;
    env_strings.push_back("PATH=/usr/bin:/bin");
    for (const auto& [name, value] : options.env) env_strings.push_back(name + "=" + value);
    if (!options.find_catalogue && !NamesCatalogue(options.env)) {
      env_strings.push_back("PLAVEN.ERR=" + dir.file(".no-catalogue/PLAVEN.ERR"));
    }
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_strings = options.args;
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (std::string& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    // After dropping privileges, so that a process limit counts the user's
    // processes without failing the change of user; and after the last
    // allocation here, so that a limit on the address space binds the job
    // alone.
    for (const auto& [resource, value] : options.limits) {
      const struct rlimit limit = {static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
      if (::setrlimit(resource, &limit) != 0) ::_exit(125);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (slave >= 0) ::close(slave);
  Captured captured;
  SignalAtEvent signaller(pid, options.signal_at, options.signal_number, dir, captured);
  DelayedSignal watchdog(pid, options.kill_after_ms, SIGKILL);
  std::thread out_reader([&] { captured.Drain(out_pipe[0], &RunResult::out); });
  std::thread err_reader([&] { captured.Drain(err_pipe[0], &RunResult::err); });
  std::thread terminal_reader;
  if (master >= 0) {
    terminal_reader = std::thread([&] { captured.Drain(master, &RunResult::terminal); });
  }
  // The end of the run, without reaping it: until the watcher and the
  // watchdog are done the process id is still the run's own, so a signal
  // sent late never reaches another process.
  siginfo_t info;
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  captured.RunEnded();
  const bool signalled = signaller.Join();
  watchdog.RunEnded();
  out_reader.join();
  err_reader.join();
  if (terminal_reader.joinable()) terminal_reader.join();
  if (master >= 0) ::close(master);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  RunResult result = std::move(captured.result());
  result.signalled = signalled;
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

std::string ConsoleLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\r\n" + line;
  return text;
}

std::string CrLfFile(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string ParameterFile(const Params& p) {
  char buffer[32];
  auto i10 = [&](int v) {
    std::snprintf(buffer, sizeof buffer, "%10d", v);
    return std::string(buffer);
  };
  return CrLfFile({i10(p.nx), i10(p.ny), i10(p.max), p.rmax, p.xmin, p.xmax, p.ymin, p.ymax,
                   i10(p.nst)});
}

Params Rectangle(int nx, int ny, int max, const std::string& xmin, const std::string& xmax,
                 const std::string& ymin, const std::string& ymax) {
  Params p;
  p.nx = nx;
  p.ny = ny;
  p.max = max;
  p.xmin = xmin;
  p.xmax = xmax;
  p.ymin = ymin;
  p.ymax = ymax;
  return p;
}

bool CanRunUnprivileged() { return ::geteuid() == 0 && ::getpwnam("nobody") != nullptr; }

}  // namespace testing_support
