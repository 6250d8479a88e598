// File services for replacing files whole: the state of a name, links,
// unique new files, renames that never overwrite, positioned reads, and the
// end of the process by a signal.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/host.h"

namespace host {

// Gives 0 or the errno of the failed call, so a caller can tell a missing name (ENOENT) from other
// failures; `status` is written only on success. lstat looks at the name itself: a link to a
// regular file is `link` and not `regular`.
int NameStatus(const std::string& name, FileStatus* status) {
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0) return errno;
  status->link = S_ISLNK(st.st_mode);
  status->regular = S_ISREG(st.st_mode);
  status->directory = S_ISDIR(st.st_mode);
  status->mode = st.st_mode & 07777;
  return 0;
}

// Follows links, unlike NameStatus: a link to a directory counts as one.
bool IsDirectory(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string LinkText(const std::string& name) {
  char text[4096];
  const ssize_t n = ::readlink(name.c_str(), text, sizeof text);
  // readlink cuts a long text without saying so, so a full buffer counts as a failure too.
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof text) return std::string();
  return std::string(text, static_cast<std::size_t>(n));
}

unsigned NewFileMode() {
  // The mask can only be read by setting it, so it is put back at once. Mask 022 gives 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The X's at the end of `pattern` are replaced in place, which is how the caller learns the name.
// The caller owns the handle.
int CreateUniqueFile(std::string& pattern, unsigned mode) {
  const int handle = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (handle < 0) return -1;
  // mkostemp creates with mode 0600; fchmod sets `mode` exactly, without the umask.
  if (::fchmod(handle, static_cast<mode_t>(mode)) != 0) {
    // close and unlink may change errno.
    const int error = errno;
    ::close(handle);
    ::unlink(pattern.c_str());
    errno = error;
    return -1;
  }
  return handle;
}

bool RenameToNewName(const std::string& from, const std::string& to) {
  // The kernel tests and renames in one step, so no file created in between is overwritten.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool SwapNames(const std::string& a, const std::string& b) {
  // Both names must exist.
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool LinkName(const std::string& existing, const std::string& name) {
  return ::link(existing.c_str(), name.c_str()) == 0;
}

// May give fewer bytes than asked, 0 at the end of the file and -1 on failure; the handle's own
// position does not move.
long ReadFileAt(int handle, void* buffer, std::size_t count, long long offset) {
  ssize_t n;
  do {
    n = ::pread(handle, buffer, count, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

long long RegularFileSize(int handle) {
  struct stat st;
  if (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

// The default action is restored and the signal unblocked before the raise, so that the parent
// sees a death by signal. _exit is reached only if the signal does not end the process; SIGINT (2)
// would then give 130.
void EndBySignal(int signal_number) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal_number);
  ::_exit(128 + signal_number);
}

}  // namespace host
