// The host layer's own part of the cut made aside (cut_aside.cpp): what the
// other calls of the layer need to keep it out of sight.
#pragma once

#include "host/host.h"

namespace host {

// Cuts the open regular file `handle` to zero on a thread of its own (on
// the calling thread when the system gives none); FinishCut tells how it
// went.
void CutAside(int handle);

// Waits until the cut of `handle` is over, when one is in flight for it.
// Every call of the layer that uses a handle makes this wait first.
// Async-signal-safe.
inline void AwaitCut(int handle) { FinishCut(handle); }

// Waits until no cut is in flight (the end of the process does).
// Async-signal-safe.
void AwaitCutInFlight();

// The handle is being closed: its number may name another file next.
void ForgetCut(int handle);

}  // namespace host
