// The process entry of plaven-ranks: started by an MPI launcher as one of
// several ranks (directly, or through plaven, which hands over to it), the
// process first joins them (a worker does its share there and ends; rank 0
// comes back with its scan stage handed out over the ranks); then start-up,
// the thread and lane settings and the job, which ends in a stop. Started without a
// launcher it is the job alone, as plaven.
#include "handover/handover.h"
#include "job/job.h"
#include "ranks/ranks.h"
#include "run/run.h"

int main(int argc, char** argv) {
  if (handover::StartedAsRanks()) ranks::JoinRanks(argc, argv);
  run::StartUp(argc, argv);
  job::CheckThreadSetting();
  job::CheckLaneSetting();
  job::RunJob();
}
