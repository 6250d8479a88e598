// A fault-injection shim for the end-to-end tests, loaded with LD_PRELOAD:
// it makes chosen system calls fail the way a real system can, for faults
// that cannot be produced on demand. Knobs (environment variables):
//   FAULT_CLOSE_SUFFIX=name   close() of a file whose path ends in `name`
//                             closes it and then reports EIO
//   FAULT_STDOUT_WRITE_OVER=n write() to standard output of more than n
//                             bytes fails with ENOSPC
//   FAULT_SEEK_SUFFIX=name    lseek() on a file whose path ends in `name`
//                             fails with EIO
//   FAULT_WRITE_SUFFIX=name   with FAULT_WRITE_SHORT_AT=n: a write() to a
//                             file whose path ends in `name` that would carry
//                             its byte at offset n and beyond stops short
//                             before it (a write that starts at n is not cut);
//                             with FAULT_WRITE_FULL_AT=n the same, and every
//                             write from offset n on fails with ENOSPC (the
//                             disk is full from byte n)
//   FAULT_WRITE_HOLD=path     with FAULT_WRITE_SUFFIX and FAULT_WRITE_HOLD_AT=n:
//                             the first write() to the file that starts at
//                             offset n or beyond is made (or fails, as the
//                             knobs above say), then makes `path` and
//                             returns only when `path` is gone (a write
//                             that takes long)
//   FAULT_HOLD_SUFFIX=name    with FAULT_HOLD_AT=n: a write() to a file whose
//                             path ends in `name` that starts at offset n or
//                             beyond finds no room (EAGAIN, as a pipe nobody
//                             reads), and a ppoll() for room on it waits for
//                             a signal; from that wait on the file takes
//                             every write (those of the signal's handler too)
//   FAULT_HOLD_MARK=path      with the hold: the file `path` is made when the
//                             wait for a signal begins, for a test that
//                             breaks the process only once it waits
//   FAULT_READ_SUFFIX=name    read() of a file whose path ends in `name`
//   FAULT_READ_FROM=offset    fails with EIO where it starts at or beyond
//                             `offset` (a bad block from there on)
//   FAULT_FULL_NAME=part      write() to a file whose path contains `part`
//                             fails with ENOSPC, as on a full disk
//   FAULT_NO_SWAP=1           renameat2() that would swap two names fails
//                             with EINVAL, as on a file system without it
//   FAULT_ALLOC_OVER=n        malloc() and operator new of more than n bytes
//                             fail (null, std::bad_alloc)
//   FAULT_CLOCK_STEP_MS=n     each reading of the monotonic clock is n ms
//                             later than the one before: a run looks as long
//                             to itself as it looks at the clock, on any
//                             machine (for runs on one thread: a timed wait
//                             on that clock would wait the time it skipped)
//   FAULT_CUT_SUFFIX=name     emptying a file whose path ends in `name` while
//                             it holds bytes (an open with O_TRUNC, or
//                             ftruncate() to 0): with FAULT_CUT_REFUSE=1 it
//                             fails with EIO and leaves the file as it was;
//                             with FAULT_CUT_HOLD=path, once the file is
//                             empty, the call makes `path` and returns only
//                             when `path` is gone (a cut that takes long)
//   FAULT_COUNTDOWN=k         the k-th call counted below fails with EIO
//   FAULT_COUNTDOWN_LOG=path  (a close closes first); the call's name, its
//                             descriptor (-1 for a call on a path) and its
//                             path are then written to `path`
// The countdown counts open, read, write, close, lseek, unlink, stat, fstat,
// fcntl, dup2 and opendir, the calls the job's host layer makes, and
// mkostemp, renameat2, rename and link, with which the tools replace files.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <atomic>
#include <ctime>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The path of a descriptor, through /proc; empty when it has none.
std::string PathOf(int fd) {
  char link[64], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = ::readlink(link, path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

bool EndsWith(const std::string& path, const char* suffix) {
  std::size_t n = std::strlen(suffix);
  return path.size() >= n && path.compare(path.size() - n, n, suffix) == 0;
}

bool PathEndsWith(int fd, const char* knob) {
  const char* suffix = std::getenv(knob);
  if (suffix == nullptr || *suffix == '\0') return false;
  return EndsWith(PathOf(fd), suffix);
}

// -- The countdown -----------------------------------------------------------

long countdown_calls = 0;

void LogCountdown(const char* call, int fd, const std::string& path) {
  const char* log = std::getenv("FAULT_COUNTDOWN_LOG");
  if (log == nullptr) return;
  static auto real_open = Next<int (*)(const char*, int, ...)>("open");
  static auto real_write = Next<ssize_t (*)(int, const void*, size_t)>("write");
  static auto real_close = Next<int (*)(int)>("close");
  const int out = real_open(log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) return;
  const std::string line = std::string(call) + " " + std::to_string(fd) + " " + path + "\n";
  real_write(out, line.data(), line.size());
  real_close(out);
}

// Whether this call is the one the countdown fails; then errno is EIO.
// `fd` is the call's descriptor, -1 for a call on a path. The knob is read
// at every call, as the environment may not be there for the first ones.
bool CountdownFails(const char* call, const std::string& path, int fd = -1) {
  const char* k = std::getenv("FAULT_COUNTDOWN");
  const long target = k != nullptr ? std::atol(k) : 0L;
  if (target <= 0 || ++countdown_calls != target) return false;
  LogCountdown(call, fd, path);
  errno = EIO;
  return true;
}

bool CountdownFailsOnFd(const char* call, int fd) {
  return std::getenv("FAULT_COUNTDOWN") != nullptr && CountdownFails(call, PathOf(fd), fd);
}

// -- The held file -----------------------------------------------------------

// Set once the process has waited for room on the held file: it takes every
// write from then on.
std::atomic<bool> hold_released{false};

bool Held(int fd) {
  return !hold_released.load() && std::getenv("FAULT_HOLD_AT") != nullptr &&
         PathEndsWith(fd, "FAULT_HOLD_SUFFIX");
}

// -- The cut ----------------------------------------------------------------

// Whether emptying the file of `path` now is the cut the knobs act on.
bool IsTheCut(const std::string& path) {
  static auto real_stat = Next<int (*)(const char*, struct stat*)>("stat");
  const char* suffix = std::getenv("FAULT_CUT_SUFFIX");
  struct stat st;
  return suffix != nullptr && *suffix != '\0' && EndsWith(path, suffix) &&
         real_stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

bool CutRefused() {
  if (std::getenv("FAULT_CUT_REFUSE") == nullptr) return false;
  errno = EIO;
  return true;
}

// A hold: the mark `path` made, then a look each millisecond until the
// test takes it away.
void HoldUntilGone(const char* path) {
  static auto real_open = Next<int (*)(const char*, int, ...)>("open");
  static auto real_close = Next<int (*)(int)>("close");
  static auto real_stat = Next<int (*)(const char*, struct stat*)>("stat");
  const int made = real_open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (made >= 0) real_close(made);
  const struct timespec look = {0, 1000000};
  struct stat st;
  while (real_stat(path, &st) == 0) ::nanosleep(&look, nullptr);
}

// The hold of a cut just made.
void HoldCut() {
  if (const char* hold = std::getenv("FAULT_CUT_HOLD")) HoldUntilGone(hold);
}

// Read at every call: the first allocations come before the environment is
// there to be read.
std::size_t AllocationLimit() {
  const char* over = std::getenv("FAULT_ALLOC_OVER");
  return over != nullptr ? static_cast<std::size_t>(std::atoll(over)) : SIZE_MAX;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  static auto real = Next<int (*)(const char*, int, ...)>("open");
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  if (CountdownFails("open", path)) return -1;
  if ((flags & O_TRUNC) != 0 && IsTheCut(path)) {
    if (CutRefused()) return -1;
    const int fd = real(path, flags, mode);
    if (fd >= 0) HoldCut();
    return fd;
  }
  return real(path, flags, mode);
}

extern "C" int ftruncate(int fd, off_t size) {
  static auto real = Next<int (*)(int, off_t)>("ftruncate");
  if (size != 0 || !IsTheCut(PathOf(fd))) return real(fd, size);
  if (CutRefused()) return -1;
  const int result = real(fd, size);
  if (result == 0) HoldCut();
  return result;
}

extern "C" int close(int fd) {
  static auto real = Next<int (*)(int)>("close");
  const bool fail = PathEndsWith(fd, "FAULT_CLOSE_SUFFIX") || CountdownFailsOnFd("close", fd);
  int result = real(fd);
  if (fail) {
    errno = EIO;
    return -1;
  }
  return result;
}

namespace {

ssize_t WriteAsTheKnobsSay(int fd, const void* buffer, size_t count);

// Whether this write is the one FAULT_WRITE_HOLD holds (the first from its
// offset on).
bool HoldsThisWrite(int fd) {
  static auto real_lseek = Next<off_t (*)(int, off_t, int)>("lseek");
  static std::atomic<bool> held{false};
  const char* at = std::getenv("FAULT_WRITE_HOLD_AT");
  if (std::getenv("FAULT_WRITE_HOLD") == nullptr || at == nullptr ||
      !PathEndsWith(fd, "FAULT_WRITE_SUFFIX") || real_lseek(fd, 0, SEEK_CUR) < std::atoll(at)) {
    return false;
  }
  return !held.exchange(true);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  if (!HoldsThisWrite(fd)) return WriteAsTheKnobsSay(fd, buffer, count);
  const ssize_t result = WriteAsTheKnobsSay(fd, buffer, count);
  const int error = errno;
  HoldUntilGone(std::getenv("FAULT_WRITE_HOLD"));
  errno = error;
  return result;
}

namespace {

ssize_t WriteAsTheKnobsSay(int fd, const void* buffer, size_t count) {
  static auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
  static auto real_lseek = Next<off_t (*)(int, off_t, int)>("lseek");
  const char* short_at = std::getenv("FAULT_WRITE_SHORT_AT");
  const char* full_at = std::getenv("FAULT_WRITE_FULL_AT");
  if (const char* at = full_at ? full_at : short_at; at && PathEndsWith(fd, "FAULT_WRITE_SUFFIX")) {
    const off_t cut = std::atoll(at);
    const off_t position = real_lseek(fd, 0, SEEK_CUR);
    if (full_at != nullptr && position >= cut && count > 0) {
      errno = ENOSPC;
      return -1;
    }
    if (position >= 0 && position < cut && position + static_cast<off_t>(count) > cut) {
      count = static_cast<size_t>(cut - position);
    }
  }
  if (const char* part = std::getenv("FAULT_FULL_NAME"); part && *part &&
                                                          PathOf(fd).find(part) != std::string::npos) {
    errno = ENOSPC;
    return -1;
  }
  if (count > 0 && Held(fd) &&
      real_lseek(fd, 0, SEEK_CUR) >= static_cast<off_t>(std::atoll(std::getenv("FAULT_HOLD_AT")))) {
    errno = EAGAIN;
    return -1;
  }
  if (fd == 1) {
    if (const char* over = std::getenv("FAULT_STDOUT_WRITE_OVER")) {
      if (count > static_cast<size_t>(std::atol(over))) {
        errno = ENOSPC;
        return -1;
      }
    }
  }
  if (CountdownFailsOnFd("write", fd)) return -1;
  return real(fd, buffer, count);
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  static auto real = Next<ssize_t (*)(int, void*, size_t)>("read");
  static auto real_lseek = Next<off_t (*)(int, off_t, int)>("lseek");
  if (PathEndsWith(fd, "FAULT_READ_SUFFIX")) {
    const char* from = std::getenv("FAULT_READ_FROM");
    const off_t position = real_lseek(fd, 0, SEEK_CUR);
    if (from != nullptr && position >= static_cast<off_t>(std::atoll(from))) {
      errno = EIO;
      return -1;
    }
  }
  if (CountdownFailsOnFd("read", fd)) return -1;
  return real(fd, buffer, count);
}

extern "C" off_t lseek(int fd, off_t offset, int whence) {
  static auto real = Next<off_t (*)(int, off_t, int)>("lseek");
  if (PathEndsWith(fd, "FAULT_SEEK_SUFFIX") || CountdownFailsOnFd("lseek", fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd, offset, whence);
}

extern "C" int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout,
                     const sigset_t* mask) {
  static auto real =
      Next<int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*)>("ppoll");
  if (count == 1 && (fds[0].events & POLLOUT) != 0 && Held(fds[0].fd)) {
    // No room until a signal comes; the file takes its handler's writes.
    hold_released.store(true);
    if (const char* mark = std::getenv("FAULT_HOLD_MARK")) {
      static auto real_open = Next<int (*)(const char*, int, ...)>("open");
      static auto real_close = Next<int (*)(int)>("close");
      const int made = real_open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
      if (made >= 0) real_close(made);
    }
    return real(nullptr, 0, nullptr, mask);
  }
  return real(fds, count, timeout, mask);
}

extern "C" int unlink(const char* path) {
  static auto real = Next<int (*)(const char*)>("unlink");
  if (CountdownFails("unlink", path)) return -1;
  return real(path);
}

extern "C" int stat(const char* path, struct stat* st) {
  static auto real = Next<int (*)(const char*, struct stat*)>("stat");
  if (CountdownFails("stat", path)) return -1;
  return real(path, st);
}

extern "C" int fstat(int fd, struct stat* st) {
  static auto real = Next<int (*)(int, struct stat*)>("fstat");
  if (CountdownFailsOnFd("fstat", fd)) return -1;
  return real(fd, st);
}

extern "C" int fcntl(int fd, int command, ...) {
  static auto real = Next<int (*)(int, int, ...)>("fcntl");
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);  // an int or a pointer, as the command wants
  va_end(args);
  if (CountdownFailsOnFd("fcntl", fd)) return -1;
  return real(fd, command, argument);
}

extern "C" int dup2(int fd, int target) {
  static auto real = Next<int (*)(int, int)>("dup2");
  if (CountdownFailsOnFd("dup2", fd)) return -1;
  return real(fd, target);
}

extern "C" int mkostemp(char* pattern, int flags) {
  static auto real = Next<int (*)(char*, int)>("mkostemp");
  if (CountdownFails("mkostemp", pattern)) return -1;
  return real(pattern, flags);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned int flags) {
  static auto real = Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  if (CountdownFails("renameat2", from)) return -1;
  if ((flags & RENAME_EXCHANGE) != 0 && std::getenv("FAULT_NO_SWAP") != nullptr) {
    errno = EINVAL;
    return -1;
  }
  return real(from_dir, from, to_dir, to, flags);
}

extern "C" int rename(const char* from, const char* to) {
  static auto real = Next<int (*)(const char*, const char*)>("rename");
  if (CountdownFails("rename", from)) return -1;
  return real(from, to);
}

extern "C" int link(const char* existing, const char* name) {
  static auto real = Next<int (*)(const char*, const char*)>("link");
  if (CountdownFails("link", existing)) return -1;
  return real(existing, name);
}

extern "C" DIR* opendir(const char* path) {
  static auto real = Next<DIR* (*)(const char*)>("opendir");
  if (CountdownFails("opendir", path)) return nullptr;
  return real(path);
}

extern "C" void* malloc(size_t size) {
  // No guarded static here: finding the next malloc may itself allocate.
  static void* (*real)(size_t) = nullptr;
  static bool resolving = false;
  if (real == nullptr) {
    if (resolving) return nullptr;
    resolving = true;
    real = Next<void* (*)(size_t)>("malloc");
    resolving = false;
  }
  if (size > AllocationLimit()) {
    errno = ENOMEM;
    return nullptr;
  }
  return real(size);
}

void* operator new(std::size_t size) {
  static auto real = Next<void* (*)(std::size_t)>("_Znwm");
  if (size > AllocationLimit()) throw std::bad_alloc();
  return real(size);
}

void* operator new[](std::size_t size) {
  static auto real = Next<void* (*)(std::size_t)>("_Znam");
  if (size > AllocationLimit()) throw std::bad_alloc();
  return real(size);
}

extern "C" int clock_gettime(clockid_t clock, struct timespec* now) {
  static auto real = Next<int (*)(clockid_t, struct timespec*)>("clock_gettime");
  const char* step = std::getenv("FAULT_CLOCK_STEP_MS");
  if (clock != CLOCK_MONOTONIC || step == nullptr) return real(clock, now);
  static std::atomic<long long> readings{0};
  static struct timespec start;
  static const int started = real(clock, &start);
  const long long ms = readings.fetch_add(1) * std::atoll(step) +
                       static_cast<long long>(start.tv_nsec) / 1000000;
  now->tv_sec = start.tv_sec + static_cast<time_t>(ms / 1000);
  now->tv_nsec = static_cast<long>(ms % 1000) * 1000000;
  return started;
}
