// The process entry: a process that a launcher started as one of several
// ranks hands over to the rank program first; otherwise start-up, the
// thread and lane settings, then the job, which ends in a stop.
#include "handover/handover.h"
#include "job/job.h"
#include "run/run.h"

int main(int argc, char** argv) {
  if (handover::StartedAsRanks()) handover::HandOverToRankProgram(argv);
  run::StartUp(argc, argv);
  job::CheckThreadSetting();
  job::CheckLaneSetting();
  job::RunJob();
}
