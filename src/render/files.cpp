// Whole files in and out, through the host layer.
#include <cerrno>
#include <cstring>

#include "host/host.h"
#include "render/render.h"

namespace render {
namespace {

// Reads errno, so a caller must come here with the failing call's value still in place.
[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  throw std::runtime_error("cannot " + what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

void WriteWholeFile(const std::string& path, const std::string& text) {
  const int handle = host::CreateFile(path);
  if (handle < 0) Fail("create", path);
  // A write may take less than it was given; the next one goes on from `done`. An empty text skips
  // the loop and leaves an empty file.
  for (std::size_t done = 0; done < text.size();) {
    const long n = host::WriteFile(handle, text.data() + done, text.size() - done);
    if (n <= 0) {
      // A write of 0 bytes sets no error of its own; without a value here the message would name a
      // stale one.
      if (n == 0) errno = ENOSPC;
      // Closing may change errno, so the write's error is kept across it.
      const int error = errno;
      host::CloseFile(handle);
      errno = error;
      Fail("write", path);
    }
    done += static_cast<std::size_t>(n);
  }
  if (!host::CloseFile(handle)) Fail("write", path);
}

std::string ReadWholeFile(const std::string& path) {
  std::string text;
  switch (host::ReadWholeFile(path, text, text.max_size())) {
    case host::WholeFileEnd::kNotOpened: Fail("open", path);
    case host::WholeFileEnd::kReadFailed: Fail("read", path);
    case host::WholeFileEnd::kRead:
    case host::WholeFileEnd::kTooLarge: break;
  }
  return text;
}

}  // namespace render
