// Memory taken from the system directly: a large buffer in the system's
// large pages where it gives them.
#include <cstdint>
#include <sys/mman.h>

#include "host/host.h"

namespace host {
namespace {

// The large page of x86-64 (2 MiB): the buffer starts on one and fills
// whole ones, so each of them costs its first touch one fault.
constexpr std::size_t kLargePage = std::size_t{2} << 20;

}  // namespace

void* MapLargeBuffer(std::size_t bytes) {
  const std::size_t size = (bytes + kLargePage - 1) / kLargePage * kLargePage;
  void* mapped = ::mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  // The mapping trimmed to the large pages inside it.
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kLargePage - 1) / kLargePage * kLargePage;
  if (aligned > start) ::munmap(mapped, aligned - start);
  const std::uintptr_t end = start + size + kLargePage;
  if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  // Where the system does not give large pages, the buffer has small ones.
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace host
