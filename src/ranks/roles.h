// The two roles of a rank: rank 0 hands the grid out (its scan stage), a
// worker computes the chunks it is given.
#pragma once

#include <chrono>

namespace ranks {

// Rank 0, once joined: waits until every worker's first request (kReady)
// has come, or kLongestAwait has passed, and leaves the requests for the
// scan stage. The connections to the workers, which take a few round trips
// of the link, stand by then, and the scan starts with the answers.
void AwaitWorkers(int workers);

// Rank 0's scan stage, in place of job::ScanGrid.
void ScanOnRanks();

// A worker's whole life after joining: the grid, its chunks, the stop.
void RunWorker();

// How long a rank's calling thread rests when there is nothing to do but
// wait for a message or a slot: short beside the time of the smallest
// chunk (32 records), long enough that the polling takes next to no CPU.
constexpr std::chrono::microseconds kRest{200};

void Rest();

}  // namespace ranks
