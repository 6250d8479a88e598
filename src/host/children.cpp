// Child processes: starting a program in a directory of its own with its
// standard streams in files there, waiting for its end, signalling it.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "host/host.h"

namespace host {
namespace {

// The file actions and attributes of posix_spawn, released however the
// start ends.
class SpawnSetting {
 public:
  SpawnSetting() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetting() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetting(const SpawnSetting&) = delete;
  SpawnSetting& operator=(const SpawnSetting&) = delete;

  // The child's directory first: the stream files are named in it.
  int Prepare(const ChildStart& start) {
    constexpr int kCreated = O_WRONLY | O_CREAT | O_TRUNC;
    int error = posix_spawn_file_actions_addchdir_np(&actions_, start.directory.c_str());
    if (error == 0) {
      error = posix_spawn_file_actions_addopen(&actions_, kStandardInput, "/dev/null",
                                               O_RDONLY, 0);
    }
    if (error == 0) {
      error = posix_spawn_file_actions_addopen(&actions_, kStandardOutput,
                                               start.output_name.c_str(), kCreated, 0666);
    }
    if (error == 0) {
      error = posix_spawn_file_actions_addopen(&actions_, kStandardError,
                                               start.error_name.c_str(), kCreated, 0666);
    }
    // Signals this process holds or ignores (a write signal, say) would
    // otherwise pass on to the child.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (error == 0) error = posix_spawnattr_setsigmask(&attributes_, &none);
    if (error == 0) error = posix_spawnattr_setsigdefault(&attributes_, &all);
    if (error == 0) {
      error = posix_spawnattr_setflags(&attributes_,
                                       POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    return error;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

std::vector<char*> Pointers(const std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (const std::string& word : words) pointers.push_back(const_cast<char*>(word.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

int StatusOf(int wait_status) {
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return WEXITSTATUS(wait_status);
}

// The child's end without waiting: its status, or -1 while it runs.
int EndedChild(int id) {
  int wait_status = 0;
  pid_t ended;
  do {
    ended = ::waitpid(id, &wait_status, WNOHANG);
  } while (ended < 0 && errno == EINTR);
  return ended == id ? StatusOf(wait_status) : -1;
}

// Waits until the child ends or `milliseconds` pass: on a descriptor of the
// process where the system has them, which wakes at the end itself, else
// in short sleeps.
void AwaitEnd(int id, int milliseconds) {
  const long descriptor = ::syscall(SYS_pidfd_open, id, 0);
  if (descriptor >= 0) {
    struct pollfd watch = {static_cast<int>(descriptor), POLLIN, 0};
    ::poll(&watch, 1, milliseconds);
    ::close(static_cast<int>(descriptor));
    return;
  }
  constexpr int kSleepMilliseconds = 10;
  for (int slept = 0; slept < milliseconds && EndedChild(id) < 0; slept += kSleepMilliseconds) {
    const struct timespec pause = {0, kSleepMilliseconds * 1000000L};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace

int StartChild(const ChildStart& start, int* error) {
  SpawnSetting setting;
  *error = setting.Prepare(start);
  if (*error != 0) return -1;
  std::vector<char*> arguments = Pointers(start.arguments);
  std::vector<char*> environment = Pointers(start.environment);
  pid_t id = -1;
  *error = ::posix_spawnp(&id, arguments[0], setting.actions(), setting.attributes(),
                          arguments.data(), environment.data());
  return *error == 0 ? static_cast<int>(id) : -1;
}

int WaitForChild(int id, int milliseconds) {
  if (milliseconds >= 0) {
    const int status = EndedChild(id);
    if (status >= 0) return status;
    AwaitEnd(id, milliseconds);
    return EndedChild(id);
  }
  int wait_status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(id, &wait_status, 0);
    if (ended == id) return StatusOf(wait_status);
    if (ended < 0 && errno != EINTR) return -1;
  }
}

void SignalChild(int id, int signal_number) { ::kill(id, signal_number); }

}  // namespace host
