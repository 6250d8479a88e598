// Threads with a stack of their own size.
#include <algorithm>
#include <climits>
#include <cstring>
#include <pthread.h>
#include <sched.h>

#include "host/host.h"

namespace host {

static_assert(sizeof(pthread_t) == sizeof(unsigned long), "the system's thread id fits id_");

static_assert(sizeof(cpu_set_t) == sizeof(std::array<unsigned long, 16>),
              "a set of CPUs fits starter_cpus_");

namespace {

// The window-th window of kWindowCpus of the CPUs in `starter` other than
// the one the caller runs on, counted around from it; false when there are
// too few of them for a window, or the system does not say where the
// caller runs.
bool WindowOf(const cpu_set_t& starter, int window, cpu_set_t& cpus) {
  int others[CPU_SETSIZE];
  int count = 0, here = -1;
  const int current = ::sched_getcpu();
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &starter)) continue;
    if (cpu == current) {
      here = count;  // the others from here on come after it
    } else {
      others[count++] = cpu;
    }
  }
  if (here < 0 || count <= Thread::kWindowCpus) return false;
  CPU_ZERO(&cpus);
  const int from = here + window % count;
  for (int k = 0; k < Thread::kWindowCpus; ++k) CPU_SET(others[(from + k) % count], &cpus);
  return true;
}

// A thread of run(argument) on `stack_bytes`, begun on `first_cpus` unless
// null.
bool Create(pthread_t& id, std::size_t stack_bytes, const cpu_set_t* first_cpus,
            void* (*run)(void*), void* argument) {
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  const bool made =
      ::pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
      (first_cpus == nullptr ||
       ::pthread_attr_setaffinity_np(&attributes, sizeof *first_cpus, first_cpus) == 0) &&
      ::pthread_create(&id, &attributes, run, argument) == 0;
  ::pthread_attr_destroy(&attributes);
  return made;
}

}  // namespace

void* Thread::Run(void* self) {
  const Thread& thread = *static_cast<const Thread*>(self);
  if (thread.widens_) {
    // Should the system refuse, the thread stays in its window: slower
    // where those CPUs are busy, the same otherwise.
    cpu_set_t cpus;
    std::memcpy(&cpus, thread.starter_cpus_.data(), sizeof cpus);
    ::sched_setaffinity(0, sizeof cpus, &cpus);
  }
  thread.body_(thread.argument_);
  return nullptr;
}

bool Thread::Start(Body body, void* argument, std::size_t stack_bytes, int window) {
  if (joinable_) return false;
  body_ = body;
  argument_ = argument;
  const std::size_t least = PTHREAD_STACK_MIN;
  const std::size_t stack = std::max(stack_bytes, least);
  cpu_set_t starter, first;
  CPU_ZERO(&starter);
  widens_ = window >= 0 && ::sched_getaffinity(0, sizeof starter, &starter) == 0 &&
            WindowOf(starter, window, first);
  if (widens_) std::memcpy(starter_cpus_.data(), &starter, sizeof starter);
  pthread_t id;
  joinable_ = Create(id, stack, widens_ ? &first : nullptr, Run, this);
  if (!joinable_ && widens_) {
    // Refused in its window (its CPUs changed meanwhile, say): anywhere.
    widens_ = false;
    joinable_ = Create(id, stack, nullptr, Run, this);
  }
  if (joinable_) id_ = id;
  return joinable_;
}

void Thread::Join() {
  if (!joinable_) return;
  ::pthread_join(static_cast<pthread_t>(id_), nullptr);
  joinable_ = false;
}

}  // namespace host
