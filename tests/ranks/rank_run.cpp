#include "rank_run.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ranks_testing {
namespace {

// A run still going after this has hung: it is ended, never judged on its
// speed (a sanitized build's guard is the longer, see tests/CMakeLists.txt).
constexpr auto kTimeLimit = std::chrono::seconds(60 * PLAVEN_RANKS_HANG_SCALE);
const char kWritingLine[] = "PLAVEN.EXE is writing to PLAVEN.BIN ...";
constexpr off_t kFirstRecord = 72;

std::string ReadProcFile(pid_t pid, const char* name) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

pid_t ParentOf(pid_t pid) {
  const std::string stat = ReadProcFile(pid, "stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string state;
  pid_t parent = -1;
  rest >> state >> parent;
  return parent;
}

// Whether the process runs `program` on more than one thread: the rank
// program once the MPI library has started its own threads in the join.
bool JoiningAs(pid_t pid, const std::string& program) {
  char exe[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), exe, sizeof exe - 1);
  if (n <= 0 || std::string(exe, static_cast<std::size_t>(n)) != program) return false;
  int threads = 0;
  if (DIR* tasks = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
    while (dirent* entry = ::readdir(tasks)) threads += entry->d_name[0] != '.';
    ::closedir(tasks);
  }
  return threads > 1;
}

// Every process below `root`.
std::vector<pid_t> Descendants(pid_t root) {
  std::vector<pid_t> all, found{root};
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
      if (pid > 0) all.push_back(pid);
    }
    ::closedir(proc);
  }
  for (bool grew = true; grew;) {
    grew = false;
    for (pid_t pid : all) {
      const pid_t parent = ParentOf(pid);
      bool known = false, parent_known = false;
      for (pid_t f : found) {
        known |= f == pid;
        parent_known |= f == parent;
      }
      if (!known && parent_known) {
        found.push_back(pid);
        grew = true;
      }
    }
  }
  found.erase(found.begin());
  return found;
}

// The process of a rank below the launcher, or -1.
pid_t RankProcess(pid_t launcher, int rank) {
  const std::string entry = "OMPI_COMM_WORLD_RANK=" + std::to_string(rank) + '\0';
  for (pid_t pid : Descendants(launcher)) {
    if (ReadProcFile(pid, "environ").find(entry) != std::string::npos) return pid;
  }
  return -1;
}

void Drain(int fd, std::string& text, std::mutex& lock) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> hold(lock);
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string Launcher() {
  for (const char* path : {"/usr/bin/mpirun", "/usr/local/bin/mpirun"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "";
}

std::string WhyNotTestable() {
  if (!PLAVEN_WITH_RANKS) return "the job was built without MPI";
  if (Launcher().empty()) return "mpirun is not installed";
  return "";
}

std::string FirstDifference(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return "first difference in record " + std::to_string(at / 72) + " (byte " +
         std::to_string(at) + "), sizes " + std::to_string(a.size()) + " and " +
         std::to_string(b.size());
}

std::vector<std::string> LauncherCommand(int ranks) {
  return {Launcher(), "--allow-run-as-root", "--oversubscribe", "--bind-to", "none",
          "--stdin", "none", "-q", "-np", std::to_string(ranks)};
}

RankRunResult RunRanks(const testing_support::ScratchDir& dir, const RankRunOptions& options) {
  // The job's command line; with a file-size limit, the job (on rank 0)
  // runs under it alone.
  std::vector<std::string> job;
  if (options.file_size_limit >= 0) {
    job = {"/usr/bin/prlimit", "--fsize=" + std::to_string(options.file_size_limit)};
  }
  job.push_back(options.program);
  for (const std::string& word : options.args) job.push_back(word);
  std::vector<std::string> command = options.prefix;
  if (options.ranks > 0) {
    const bool rank_zero_apart = options.file_size_limit >= 0;
    for (const std::string& word : LauncherCommand(rank_zero_apart ? 1 : options.ranks)) {
      command.push_back(word);
    }
    for (const std::string& word : options.launcher_args) command.push_back(word);
    command.insert(command.end(), job.begin(), job.end());
    if (rank_zero_apart && options.ranks > 1) {
      // The other ranks, as the second part of the same launch.
      for (const std::string& word : {std::string(":"), std::string("-np"),
                                      std::to_string(options.ranks - 1), options.program}) {
        command.push_back(word);
      }
      command.insert(command.end(), options.args.begin(), options.args.end());
    }
  } else {
    command.insert(command.end(), job.begin(), job.end());
  }
  std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                  "PLAVEN_THREADS=" + std::to_string(options.threads)};
  for (const std::string& entry : options.env) env.push_back(entry);

  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    const int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    std::vector<char*> argv, envp;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  RankRunResult result;
  std::mutex lock;
  std::thread out_reader([&] { Drain(out_pipe[0], result.out, lock); });
  std::thread err_reader([&] { Drain(err_pipe[0], result.err, lock); });
  const auto start = std::chrono::steady_clock::now();
  bool broken = options.brk == Break::kNone;
  std::atomic<bool> slowing{true};
  std::thread slower;
  int wstatus = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!broken && options.brk == Break::kJoining) {
      bool started;
      {
        std::lock_guard<std::mutex> hold(lock);
        started = !result.out.empty();
      }
      const pid_t target = RankProcess(pid, 0);
      if (started || (target > 0 && JoiningAs(target, PLAVEN_RANKS_BINARY))) {
        // Too late once the job has printed: the run is left to end.
        if (!started) ::kill(target, SIGINT);
        broken = true;
      }
    } else if (!broken) {
      bool writing;
      {
        std::lock_guard<std::mutex> hold(lock);
        writing = result.out.find(kWritingLine) != std::string::npos;
      }
      // The break comes once the scan is under way (and the first record is
      // in the file, where asked) and the process it goes to is found; until
      // then it is looked for again.
      struct stat file;
      const bool recorded = !options.brk_after_first_record ||
                            (::stat(dir.file("PLAVEN.BIN").c_str(), &file) == 0 &&
                             file.st_size >= kFirstRecord);
      const bool marked =
          options.brk_after_file.empty() || ::stat(options.brk_after_file.c_str(), &file) == 0;
      if (writing && recorded && marked) {
        pid_t target = pid;
        int signal_number = SIGINT;
        if (options.brk == Break::kLauncher) {
          signal_number = SIGTERM;
        } else if (options.brk == Break::kWorker) {
          target = RankProcess(pid, 1);
          signal_number = SIGKILL;
        } else if (options.brk == Break::kStoppedWorker) {
          target = RankProcess(pid, 1);
          signal_number = SIGSTOP;
        } else if (options.brk == Break::kSlowWorker) {
          target = RankProcess(pid, 1);
          signal_number = 0;  // the slower below, not one signal
          if (target > 0) {
            slower = std::thread([target, &slowing] {
              // Stopped nine parts of every ten: a tenth of its speed.
              while (slowing.load()) {
                ::kill(target, SIGSTOP);
                std::this_thread::sleep_for(std::chrono::milliseconds(9));
                ::kill(target, SIGCONT);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
            });
          }
        } else if (options.ranks > 0) {
          target = RankProcess(pid, 0);
        }
        if (target > 0) {
          if (signal_number != 0) ::kill(target, signal_number);
          broken = true;
        }
      }
    }
    if (std::chrono::steady_clock::now() - start > kTimeLimit) {
      // Whatever hangs is ended, the ranks first.
      result.timed_out = true;
      result.launcher_failed_after_the_job = options.ranks > 0 && RankProcess(pid, 0) <= 0;
      for (pid_t stray : Descendants(pid)) ::kill(stray, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      break;
    }
  }
  slowing.store(false);
  if (slower.joinable()) slower.join();
  // Ranks that outlived the launcher came to this process (a subreaper)
  // and would keep the pipes open.
  for (pid_t stray : Descendants(::getpid())) ::kill(stray, SIGKILL);
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  out_reader.join();
  err_reader.join();
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  // The launcher's own crash report, written by its signal handler, names
  // the finalizing it crashed in; no rank's report does.
  if (WIFSIGNALED(wstatus) && result.err.find("orte_finalize") != std::string::npos) {
    result.launcher_failed_after_the_job = true;
  }
  return result;
}

}  // namespace ranks_testing
