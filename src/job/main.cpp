// The process entry: start-up, then the job, which ends in a stop. Started
// by an MPI launcher as one of several ranks, the process first joins the
// ranks: a worker does its share there and ends; rank 0 runs the job with
// its scan stage handed out over the ranks.
#include "job/job.h"
#include "run/run.h"
#ifdef PLAVEN_WITH_RANKS
#include "ranks/ranks.h"
#endif

int main(int argc, char** argv) {
#ifdef PLAVEN_WITH_RANKS
  if (ranks::StartedAsRanks()) ranks::JoinRanks(argc, argv);
#endif
  run::StartUp(argc, argv);
  job::RunJob();
}
