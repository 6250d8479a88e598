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

std::string Drain(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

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

// Sends a signal to the child after a delay, unless the run ended before.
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
  DelayedSignal signaller(pid, options.signal_after_ms, options.signal_number);
  DelayedSignal watchdog(pid, options.kill_after_ms, SIGKILL);
  RunResult result;
  std::thread err_reader([&] { result.err = Drain(err_pipe[0]); });
  std::thread terminal_reader;
  if (master >= 0) terminal_reader = std::thread([&] { result.terminal = Drain(master); });
  result.out = Drain(out_pipe[0]);
  err_reader.join();
  if (terminal_reader.joinable()) terminal_reader.join();
  if (master >= 0) ::close(master);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  signaller.RunEnded();
  watchdog.RunEnded();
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
