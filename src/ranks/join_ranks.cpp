// Joining the ranks: MPI is initialised only when a launcher started the
// process as one of several ranks.
#include <mpi.h>

#include "handover/handover.h"
#include "host/host.h"
#include "job/job.h"
#include "ranks/ranks.h"
#include "ranks/roles.h"
#include "run/run.h"

namespace ranks {

void JoinRanks(int& argc, char**& argv) {
  // Before joining, which takes a good part of a second: the job's own
  // handling of the break, of closed pipes and of the file-size limit
  // (under which the MPI library's shared-memory files fail to grow, and it
  // talks over the network instead). Only rank 0 takes the break: a worker
  // prints nothing, and ends on a break as its launcher ends it. A break
  // while rank 0 joins waits until it has joined (the launcher does not
  // take a rank that ends halfway through well), and the threads the MPI
  // library starts meanwhile never take one.
  const bool rank_zero = handover::AnnouncedRank() == 0;
  if (rank_zero) {
    run::GuardProcess();
    host::HoldBreakSignals();
  } else {
    host::IgnoreWriteSignals();
    host::FillClosedStandardStreams();
  }
  // Only the calling thread of each rank talks to the others; the scan's
  // threads never do.
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  if (rank_zero) host::ReleaseBreakSignals();
  int rank = 0;
  int size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  if (rank != 0) {
    // Nothing a worker does is the job's console: what the MPI library
    // would print there (a connection to rank 0 broken off by its end, for
    // one) goes nowhere.
    host::CloseFile(host::kStandardError);
    host::FillClosedStandardStreams();
    RunWorker();
    MPI_Finalize();
    host::ExitProcess(0);
  }
  if (size == 1) {
    MPI_Finalize();
    return;
  }
  AwaitWorkers(size - 1);
  job::ScanStage = ScanOnRanks;
}

}  // namespace ranks
