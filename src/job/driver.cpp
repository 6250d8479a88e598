// The job driver: the run sequence and the job's own console texts.
#include "job/job.h"
#include "job/statements.h"

namespace job {

JobParameters Parameters;
GridScanner ScanStage = ScanGrid;

void RunJob() {
  ReadParameters();
  RDSTEPS();
  Print(69, run::PLAVEN, "PLAVEN.EXE is writing to PLAVEN.BIN ...");
  PrepareScan();
  OpenResultFile();
  ScanStage();
  CloseResultFile();
  Print(154, run::PLAVEN, "MINR,MAXR=", Scan.MINR, Scan.MAXR);
  Print(156, run::PLAVEN, "  have a nice day, week, and year !!!");
  Stop(" s h u n d a h a i  ");
}

}  // namespace job
