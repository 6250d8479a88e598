#include "job_run.h"

#include <cerrno>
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
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    if (master >= 0) {
      ::close(master);
      ::close(slave);
    }
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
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
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (slave >= 0) ::close(slave);
  std::thread signaller;
  if (options.signal_after_ms >= 0) {
    signaller = std::thread([pid, ms = options.signal_after_ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      ::kill(pid, SIGINT);
    });
  }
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
  if (signaller.joinable()) signaller.join();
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

bool CanRunUnprivileged() { return ::geteuid() == 0 && ::getpwnam("nobody") != nullptr; }

}  // namespace testing_support
