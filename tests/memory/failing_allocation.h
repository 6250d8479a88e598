// The memory tests' allocation function, replaced for their binary: the
// allocation counted down to from `to_failure` fails (0: none), and with
// `every_one_after` every allocation after it too, until `to_failure` is
// set again. The array and nothrow forms are replaced with it, so that
// every form fails alike and frees what it gave. Counted across threads,
// since the scan's allocations start threads.
#pragma once

#include <atomic>

namespace failing_allocation {

extern std::atomic<long> to_failure;
extern std::atomic<bool> every_one_after;
extern std::atomic<bool> failed;  // an allocation failed since it was cleared

// Counts down from `count` (0: no failure), with every one after the first
// failure failing too when `and_every_one_after`; clears `failed`.
void FailAt(long count, bool and_every_one_after = false);

}  // namespace failing_allocation
