// The job driver: the run sequence and the job's own console texts.
#include "checkpoint/checkpoint.h"
#include "job/job.h"
#include "job/statements.h"
#include "progress/progress.h"

namespace job {

JobParameters Parameters;
GridScanner ScanStage = ScanGrid;

std::uint64_t RecordsLeft() {
  const JobParameters& p = Parameters;
  if (p.NX <= 0 || p.NY <= 0) return 0;
  return static_cast<std::uint64_t>(std::int64_t{p.NX} * p.NY) / NV -
         static_cast<std::uint64_t>(ScanBegin() / NV);
}

void RunJob() {
  // With PLAVEN_CHECKPOINT, whether the run continues one that stopped.
  checkpoint::Settle({kParameterFileName, kStepFileName, kResultFileName, NV});
  ReadParameters();
  RDSTEPS();
  Print(69, run::PLAVEN, "PLAVEN.EXE is writing to PLAVEN.BIN ...");
  PrepareScan();
  ContinueSummary();
  OpenResultFile();
  // On a terminal, a progress line after the "is writing" line while the
  // scan runs; it is gone before anything else is written.
  progress::Begin(RecordsLeft(), io::ConsoleColumn());
  ScanStage();
  progress::End();
  CloseResultFile();
  Print(154, run::PLAVEN, "MINR,MAXR=", Scan.MINR, Scan.MAXR);
  Print(156, run::PLAVEN, "  have a nice day, week, and year !!!");
  checkpoint::Finish();
  Stop(" s h u n d a h a i  ");
}

}  // namespace job
