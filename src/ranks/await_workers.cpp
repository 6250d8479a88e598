// Rank 0's wait, while it joins, for every worker's first request.
#include <chrono>
#include <mpi.h>
#include <vector>

#include "ranks/protocol.h"
#include "ranks/roles.h"

namespace ranks {
namespace {

// A worker that is not there by then (a host far behind, or stopped) is
// served when it comes; the wait only saves the scan its first round trips.
constexpr std::chrono::seconds kLongestAwait{1};

}  // namespace

void AwaitWorkers(int workers) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  std::vector<bool> come(static_cast<std::size_t>(workers) + 1, false);
  int waiting = workers;
  while (waiting > 0 && Clock::now() - start < kLongestAwait) {
    for (int worker = 1; worker <= workers; ++worker) {
      if (come[static_cast<std::size_t>(worker)]) continue;
      int arrived = 0;
      MPI_Iprobe(worker, kReady, MPI_COMM_WORLD, &arrived, MPI_STATUS_IGNORE);
      if (arrived) {
        come[static_cast<std::size_t>(worker)] = true;
        --waiting;
      }
    }
    if (waiting > 0) Rest();
  }
}

}  // namespace ranks
