// File services: create, open, close, delete, existence, read, write, seek.
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "host/host.h"

namespace host {
namespace {

bool Exists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

}  // namespace

std::string MapExistingName(std::string_view name) {
  std::string exact(name);
  if (exact.empty() || Exists(exact)) return exact;
  std::size_t slash = exact.rfind('/');
  std::string directory = slash == std::string::npos ? "." : exact.substr(0, slash + 1);
  std::string leaf = slash == std::string::npos ? exact : exact.substr(slash + 1);
  if (leaf.empty()) return exact;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return exact;
  std::string found;
  int matches = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    if (::strcasecmp(entry->d_name, leaf.c_str()) == 0) {
      found = entry->d_name;
      ++matches;
    }
  }
  ::closedir(dir);
  if (matches != 1) return exact;  // none, or no single one to prefer
  return slash == std::string::npos ? found : directory + found;
}

namespace {

// open(2), retried when a signal interrupts it.
int Open(const std::string& name, int flags) {
  int fd;
  do {
    fd = ::open(name.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A regular file that nobody may write: the system would let root write it
// all the same, so the open for writing is refused here.
bool IsReadOnlyRegularFile(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

int OpenForWriting(const std::string& name, int flags) {
  if (IsReadOnlyRegularFile(name)) {
    errno = EACCES;
    return -1;
  }
  return Open(name, flags);
}

// A regular file just cut to zero, handed back through a second open of the
// same file (its /proc link), the cutting handle closed while the file holds
// nothing. A file system that takes a file cut to zero and written again
// for one rewritten in place writes all of it out when the cutting handle
// closes (ext4 does); closed empty, it has nothing to write, and the file
// is then written as a new file is. Where any step fails, the cutting
// handle is the file's.
int HandedOnFromItsCut(int cut) {
  struct stat st;
  if (::fstat(cut, &st) != 0 || !S_ISREG(st.st_mode)) return cut;
  const int handle = Open("/proc/self/fd/" + std::to_string(cut), O_RDWR);
  if (handle < 0) return cut;
  ::close(cut);
  return handle;
}

}  // namespace

int CreateFile(const std::string& name) {
  const int cut = OpenForWriting(name, O_RDWR | O_CREAT | O_TRUNC);
  return cut < 0 ? cut : HandedOnFromItsCut(cut);
}

// Opened for reading first, so without blocking: a FIFO then reads short or
// fails at once instead of waiting for a writer that may never come.
int OpenReadWrite(const std::string& name) { return OpenForWriting(name, O_RDWR | O_NONBLOCK); }

int OpenReadOnly(const std::string& name) {
  const int fd = Open(name, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return fd;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return -1;
  }
  return fd;
}

bool CloseFile(int handle) { return ::close(handle) == 0; }

bool DeleteFile(const std::string& name) { return ::unlink(name.c_str()) == 0; }

bool IsExisting(const std::string& name) { return Exists(name); }

bool IsRegularFile(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string CanonicalName(std::string_view name) {
  std::string path(name);
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::string();
  std::string canonical(resolved);
  std::free(resolved);
  return canonical;
}

bool ChangeDirectory(std::string_view name) { return ::chdir(std::string(name).c_str()) == 0; }

bool MakeDirectory(std::string_view name) {
  return ::mkdir(std::string(name).c_str(), 0777) == 0;
}

std::string ProgramDirectory() {
  std::string program = CanonicalName("/proc/self/exe");
  const std::size_t slash = program.rfind('/');
  if (slash == std::string::npos) return std::string();
  return program.substr(0, slash == 0 ? 1 : slash);
}

bool IsExistingNonDirectory(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) == 0) return !S_ISDIR(st.st_mode);
  // These say that the name leads to no file; any other failure leaves the
  // question open.
  return errno != ENOENT && errno != ENOTDIR && errno != EACCES && errno != ELOOP &&
         errno != ENAMETOOLONG;
}

long ReadFile(int handle, void* buffer, std::size_t count) {
  ssize_t n;
  do {
    n = ::read(handle, buffer, count);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

WholeFileEnd ReadWholeFile(const std::string& name, std::string& bytes, std::size_t most) {
  const int handle = OpenReadOnly(name);
  if (handle < 0) return WholeFileEnd::kNotOpened;
  WholeFileEnd end = WholeFileEnd::kRead;
  char buffer[65536];
  for (;;) {
    const long n = ReadFile(handle, buffer, sizeof buffer);
    if (n < 0) {
      end = WholeFileEnd::kReadFailed;
      break;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > most) {
      end = WholeFileEnd::kTooLarge;
      break;
    }
  }
  const int error = errno;
  CloseFile(handle);
  errno = error;
  return end;
}

long WriteFile(int handle, const void* buffer, std::size_t count) {
  if (handle == kStandardOutput || handle == kStandardError) EraseOverlay();
  ssize_t n;
  do {
    n = ::write(handle, buffer, count);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kWriteWouldWait;
  return static_cast<long>(n);
}

bool WriteWithoutWaiting(int handle) {
  const int flags = ::fcntl(handle, F_GETFL);
  return flags >= 0 && ::fcntl(handle, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool IsPipe(int handle) {
  struct stat st;
  return ::fstat(handle, &st) == 0 && S_ISFIFO(st.st_mode);
}

long long TellFile(int handle) {
  return static_cast<long long>(::lseek(handle, 0, SEEK_CUR));
}

bool SeekFile(int handle, long long position) {
  return ::lseek(handle, static_cast<off_t>(position), SEEK_SET) == position;
}

long long FileSize(int handle) {
  struct stat st;
  return ::fstat(handle, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

bool CutFile(int handle, long long size) {
  int result;
  do {
    result = ::ftruncate(handle, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool ReserveFileRoom(int handle, long long bytes) {
  struct stat st;
  if (bytes <= 0 || ::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const off_t from = ::lseek(handle, 0, SEEK_CUR);
  struct statvfs room;
  struct rlimit limit;
  if (from < 0 || ::fstatvfs(handle, &room) != 0 || ::getrlimit(RLIMIT_FSIZE, &limit) != 0) {
    return false;
  }
  const unsigned long long free_bytes =
      static_cast<unsigned long long>(room.f_bavail) * room.f_frsize;
  const auto end = static_cast<unsigned long long>(from) + static_cast<unsigned long long>(bytes);
  if (free_bytes / 2 < static_cast<unsigned long long>(bytes)) return false;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < end) return false;
  int result;
  do {
    result = ::fallocate(handle, FALLOC_FL_KEEP_SIZE, from, static_cast<off_t>(bytes));
  } while (result != 0 && errno == EINTR);
  // Where only part was set aside (the room went meanwhile), none stays.
  if (result != 0) ReleaseFileRoom(handle);
  return result == 0;
}

void ReleaseFileRoom(int handle) {
  // Cutting a file to its own size drops what lies beyond its end.
  struct stat st;
  if (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) return;
  while (::ftruncate(handle, st.st_size) != 0 && errno == EINTR) {
  }
}

bool SameExistingFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace host
