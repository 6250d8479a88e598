// The whole job with the literal scan in place of the fast one, and each
// record written at once by its own write statement (PutValue): the
// benchmark's comparison, and the tests' reference for what one write per
// record leaves in the result file. The driver's run sequence, step by
// step, with ScanGridLiteral.
#include "job/job.h"
#include "scan/scan.h"
#include "job/statements.h"
#include "run/run.h"

int main(int argc, char** argv) {
  run::StartUp(argc, argv);
  job::ReadParameters();
  job::RDSTEPS();
  job::Print(69, run::PLAVEN, "PLAVEN.EXE is writing to PLAVEN.BIN ...");
  job::PrepareScan();
  job::OpenResultFile();
  job::ScanGridLiteral();
  job::CloseResultFile();
  job::Print(154, run::PLAVEN, "MINR,MAXR=", job::Scan.MINR, job::Scan.MAXR);
  job::Print(156, run::PLAVEN, "  have a nice day, week, and year !!!");
  job::Stop(" s h u n d a h a i  ");
}
