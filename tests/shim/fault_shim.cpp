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
//                             before it (a write that starts at n is not cut)
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

std::string PathOf(int fd) {
  char link[64], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = ::readlink(link, path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

bool PathEndsWith(int fd, const char* knob) {
  const char* suffix = std::getenv(knob);
  if (suffix == nullptr || *suffix == '\0') return false;
  std::string path = PathOf(fd);
  std::size_t n = std::strlen(suffix);
  return path.size() >= n && path.compare(path.size() - n, n, suffix) == 0;
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int close(int fd) {
  static auto real = Next<int (*)(int)>("close");
  const bool fail = PathEndsWith(fd, "FAULT_CLOSE_SUFFIX");
  int result = real(fd);
  if (fail) {
    errno = EIO;
    return -1;
  }
  return result;
}

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  static auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
  static auto real_lseek = Next<off_t (*)(int, off_t, int)>("lseek");
  if (const char* at = std::getenv("FAULT_WRITE_SHORT_AT"); at && PathEndsWith(fd, "FAULT_WRITE_SUFFIX")) {
    const off_t cut = std::atoll(at);
    const off_t position = real_lseek(fd, 0, SEEK_CUR);
    if (position >= 0 && position < cut && position + static_cast<off_t>(count) > cut) {
      count = static_cast<size_t>(cut - position);
    }
  }
  if (fd == 1) {
    if (const char* over = std::getenv("FAULT_STDOUT_WRITE_OVER")) {
      if (count > static_cast<size_t>(std::atol(over))) {
        errno = ENOSPC;
        return -1;
      }
    }
  }
  return real(fd, buffer, count);
}

extern "C" off_t lseek(int fd, off_t offset, int whence) {
  static auto real = Next<off_t (*)(int, off_t, int)>("lseek");
  if (PathEndsWith(fd, "FAULT_SEEK_SUFFIX")) {
    errno = EIO;
    return -1;
  }
  return real(fd, offset, whence);
}
