// The job with the literal scan stage in place of the fast one: each point
// one after another, and each record written at once by its own write
// statement (PutValue). The benchmark's comparison, and the tests'
// reference for what one write per record leaves in the result file.
#include "job/job.h"
#include "run/run.h"

int main(int argc, char** argv) {
  run::StartUp(argc, argv);
  job::ScanStage = job::ScanGridLiteral;
  job::RunJob();
}
