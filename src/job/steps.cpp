// The step table and its loader RDSTEPS: NST thresholds from ZIRKO.DAT.
#include <new>

#include "job/job.h"
#include "job/statements.h"

namespace job {

StepTable STEPS;

namespace {
// The driver's call of RDSTEPS, at this position in the driver's code.
constexpr std::uint32_t kCallPosition = 0x002FE;

// A threshold just read into the table. No memory for the table's growth
// fails the read statement with 3071, the nearest the catalogue has (no
// memory for the record buffer).
void AddThreshold(float threshold) {
  try {
    STEPS.thresholds.push_back(threshold);
  } catch (const std::bad_alloc&) {
    run::BeginStatement(kThresholdRead.statement, run::RDSTEPS);
    run::RaiseFailure(run::err::kNoMemoryBuffer);
  }
}

}  // namespace

void RDSTEPS() {
  run::RDSTEPS.link = {&run::PLAVEN, kCallPosition};
  const run::Routine& R = run::RDSTEPS;
  Print(172, R, "readsteps.........NST=", STEPS.NST);
  OpenOrStop(174, R, kStepChannel, {.file_name = kStepFileName, .mode = "READ"},
             "error opening infile ZIRKO.DAT");
  // The table grows with each line read, so a large NST costs only the
  // lines the file really holds.
  for (std::int32_t k = 1; k <= STEPS.NST; ++k) {
    float threshold = 0.0f;
    ReadValue(kThresholdRead, R, kStepChannel, threshold);
    AddThreshold(threshold);
  }
  io::CloseChannel(183, R, kStepChannel);
}

}  // namespace job
