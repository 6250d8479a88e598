// Threads with a stack of their own size.
#include <algorithm>
#include <climits>
#include <pthread.h>

#include "host/host.h"

namespace host {

static_assert(sizeof(pthread_t) == sizeof(unsigned long), "the system's thread id fits id_");

void* Thread::Run(void* self) {
  const Thread& thread = *static_cast<const Thread*>(self);
  thread.body_(thread.argument_);
  return nullptr;
}

bool Thread::Start(Body body, void* argument, std::size_t stack_bytes) {
  if (joinable_) return false;
  body_ = body;
  argument_ = argument;
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  const std::size_t least = PTHREAD_STACK_MIN;
  pthread_t id;
  joinable_ = ::pthread_attr_setstacksize(&attributes, std::max(stack_bytes, least)) == 0 &&
              ::pthread_create(&id, &attributes, Run, this) == 0;
  ::pthread_attr_destroy(&attributes);
  if (joinable_) id_ = id;
  return joinable_;
}

void Thread::Join() {
  if (!joinable_) return;
  ::pthread_join(static_cast<pthread_t>(id_), nullptr);
  joinable_ = false;
}

}  // namespace host
