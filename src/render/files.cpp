// Whole files in and out, through the host layer.
#include <cerrno>
#include <cstring>

#include "host/host.h"
#include "render/render.h"

namespace render {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  throw std::runtime_error("cannot " + what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

void WriteWholeFile(const std::string& path, const std::string& text) {
  const int handle = host::CreateFile(path);
  if (handle < 0) Fail("create", path);
  for (std::size_t done = 0; done < text.size();) {
    const long n = host::WriteFile(handle, text.data() + done, text.size() - done);
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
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
  const int handle = host::OpenReadOnly(path);
  if (handle < 0) Fail("open", path);
  std::string text;
  char buffer[4096];
  for (;;) {
    const long n = host::ReadFile(handle, buffer, sizeof buffer);
    if (n < 0) {
      const int error = errno;
      host::CloseFile(handle);
      errno = error;
      Fail("read", path);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  host::CloseFile(handle);
  return text;
}

}  // namespace render
