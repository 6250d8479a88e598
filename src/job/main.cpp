// The process entry: start-up, then the job, which ends in a stop.
#include "job/job.h"
#include "run/run.h"

int main(int argc, char** argv) {
  run::StartUp(argc, argv);
  job::RunJob();
}
