// A new file under a temporary name beside its target, and its removal by
// a break that ends the process before it is in place.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "host/host.h"
#include "replace/replace.h"

namespace replace {
namespace {

// Bytes gathered before one write: few system calls for a large picture.
constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

// The temporary files that a break removes: as many as one tool writes at
// once, each name in a fixed array so that the handler needs no memory.
constexpr int kMostTemporaries = 4;
constexpr std::size_t kLongestName = 4096;
char temporary_names[kMostTemporaries][kLongestName];
volatile std::sig_atomic_t temporary_exists[kMostTemporaries] = {};
bool handler_installed = false;

void RemoveTemporariesAndEnd(int signal_number) {
  host::EraseOverlay();
  for (int k = 0; k < kMostTemporaries; ++k) {
    if (temporary_exists[k]) host::DeleteFile(temporary_names[k]);
  }
  host::EndBySignal(signal_number);
}

int Guard(const std::string& name) {
  if (name.size() >= kLongestName) return -1;
  for (int k = 0; k < kMostTemporaries; ++k) {
    if (temporary_exists[k]) continue;
    std::memcpy(temporary_names[k], name.c_str(), name.size() + 1);
    temporary_exists[k] = 1;
    if (!handler_installed) {
      host::InstallBreakHandler(RemoveTemporariesAndEnd);
      handler_installed = true;
    }
    return k;
  }
  return -1;
}

void Unguard(int slot) {
  if (slot >= 0) temporary_exists[slot] = 0;
}

// The longest part of the target's name in the temporary one: room is
// left for the dot, the six unique characters and a suffix, within the
// 255 bytes a name may have.
constexpr std::size_t kNameInTemporary = 200;

// ".NAME.XXXXXX" in the target's directory: hidden, and on the same file
// system, so that a rename can put it in place.
std::string TemporaryPattern(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  return directory + "." + leaf.substr(0, kNameInTemporary) + ".XXXXXX";
}

}  // namespace

NewFile::NewFile(const Target& target) : target_(target) {
  std::string name = TemporaryPattern(target.path);
  // Held while the name is made and listed, so a break removes it.
  host::HoldBreakSignals();
  handle_ = host::CreateUniqueFile(name, target.mode);
  const int error = errno;
  if (handle_ >= 0) {
    temporary_ = name;
    guard_ = Guard(temporary_);
  }
  host::ReleaseBreakSignals();
  if (handle_ < 0) {
    throw ReplaceError(target_.name, std::string("cannot create a file beside it: ") +
                                         std::strerror(error));
  }
  buffer_.reserve(kBufferBytes);
}

NewFile::~NewFile() { Remove(); }

void NewFile::Remove() {
  if (handle_ >= 0) host::CloseFile(handle_);
  handle_ = -1;
  if (!temporary_.empty()) host::DeleteFile(temporary_);
  temporary_.clear();
  Unguard(guard_);
  guard_ = -1;
}

void NewFile::Fail(const std::string& what) {
  Remove();
  throw ReplaceError(target_.name, what);
}

void NewFile::Write(const void* bytes, std::size_t count) {
  const char* from = static_cast<const char*>(bytes);
  while (count > 0) {
    if (buffer_.size() == kBufferBytes) Flush();
    const std::size_t taken = std::min(count, kBufferBytes - buffer_.size());
    buffer_.insert(buffer_.end(), from, from + taken);
    from += taken;
    count -= taken;
  }
}

void NewFile::Flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const long n = host::WriteFile(handle_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) Fail(std::strerror(errno));
    // A write that takes nothing at all: the disk is full.
    if (n == 0) Fail(std::strerror(ENOSPC));
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
}

void NewFile::Close() {
  Flush();
  const int handle = handle_;
  handle_ = -1;
  if (!host::CloseFile(handle)) Fail(std::strerror(errno));
}

}  // namespace replace
