/*
 * Replaces the global allocation functions so that a chosen allocation throws std::bad_alloc.
 * FailAt arms a countdown, the scalar throwing form of operator new takes one step of it per call,
 * and the other forms of new call that one, so they share the count. The deletes go straight to
 * std::free, matching std::malloc.
 */
#include "failing_allocation.h"

#include <cstdlib>
#include <new>

namespace failing_allocation {

std::atomic<long> to_failure{0};
std::atomic<bool> every_one_after{false};
std::atomic<bool> failed{false};
std::atomic<bool> failing{false};  // past the first failure, with every_one_after

void FailAt(long count, bool and_every_one_after) {
  failing.store(false);
  failed.store(false);
  every_one_after.store(and_every_one_after);
  // Stored last, so that the countdown starts with the flags already set.
  to_failure.store(count);
}

}  // namespace failing_allocation

void* operator new(std::size_t size) {
  using namespace failing_allocation;
  // With a count of 2 the first call finds 2 and passes, the second finds 1 and fails.
  const bool fails = (to_failure.load() > 0 && to_failure.fetch_sub(1) == 1) ||
                     (failing.load() && to_failure.load() == 0);
  if (fails) {
    failed.store(true);
    if (every_one_after.load()) failing.store(true);
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would look like a shortage.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept {
  return ::operator new(size, nothrow);
}
// Not inlined, so that the compiler sees a deallocation function here and
// no free() of memory from operator new.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
