// The host's threads: each runs its body with its argument on a stack of
// the size asked for (at least the system's least), and Join waits for it.
#include <gtest/gtest.h>

#include <climits>
#include <pthread.h>

#include "host/host.h"

namespace {

struct Seen {
  int argument = 0;
  std::size_t stack = 0;
};

void RecordStack(void* seen) {
  auto& s = *static_cast<Seen*>(seen);
  s.argument += 1;
  pthread_attr_t attributes;
  if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return;
  ::pthread_attr_getstacksize(&attributes, &s.stack);
  ::pthread_attr_destroy(&attributes);
}

TEST(HostThread, RunsItsBodyOnAStackOfTheSizeAsked) {
  const std::size_t least = PTHREAD_STACK_MIN;
  struct Case {
    std::size_t asked, want;
  };
  const Case cases[] = {
      {std::size_t{256} << 10, std::size_t{256} << 10},  // the scan's workers
      {std::size_t{1} << 20, std::size_t{1} << 20},
      {1, least},  // below the system's least: the least
  };
  for (const Case& c : cases) {
    Seen seen;
    host::Thread thread;
    ASSERT_TRUE(thread.Start(RecordStack, &seen, c.asked)) << c.asked;
    EXPECT_FALSE(thread.Start(RecordStack, &seen, c.asked)) << "a second start while one runs";
    thread.Join();
    EXPECT_EQ(seen.argument, 1) << c.asked;
    EXPECT_EQ(seen.stack, c.want) << c.asked;
    thread.Join();  // nothing left to join: returns at once
  }
}

}  // namespace
