// The host's threads: each runs its body with its argument on a stack of
// the size asked for (at least the system's least), and Join waits for it;
// one begun in a window of CPUs runs its body free to use every CPU its
// starter may, and no other.
#include <gtest/gtest.h>

#include <climits>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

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

void RecordCpus(void* cpus) {
  CPU_ZERO(static_cast<cpu_set_t*>(cpus));
  ::sched_getaffinity(0, sizeof(cpu_set_t), static_cast<cpu_set_t*>(cpus));
}

TEST(HostThread, ABodyBegunInAWindowMayRunOnEveryCpuOfItsStarter) {
  cpu_set_t process;
  ASSERT_EQ(::sched_getaffinity(0, sizeof process, &process), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &process)) allowed.push_back(cpu);
  }
  // Starters on all the process's CPUs, on the first one or two of them
  // (too few for a window), and on the first five where there are more.
  for (const std::size_t starter_cpus : {allowed.size(), std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
    if (starter_cpus > allowed.size()) continue;
    cpu_set_t starter;
    CPU_ZERO(&starter);
    for (std::size_t k = 0; k < starter_cpus; ++k) CPU_SET(allowed[k], &starter);
    for (const int window : {-1, 0, 1, 6, 1000}) {
      cpu_set_t seen;
      bool started = false;
      // The starter is a thread of its own, so that the test's CPUs stay.
      std::thread([&] {
        ASSERT_EQ(::sched_setaffinity(0, sizeof starter, &starter), 0);
        host::Thread thread;
        started = thread.Start(RecordCpus, &seen, std::size_t{256} << 10, window);
        thread.Join();
      }).join();
      ASSERT_TRUE(started) << "window " << window << " from " << starter_cpus << " CPUs";
      EXPECT_TRUE(CPU_EQUAL(&seen, &starter)) << "window " << window << " from " << starter_cpus
                                              << " CPUs: the body may run on " << CPU_COUNT(&seen);
    }
  }
}

}  // namespace
