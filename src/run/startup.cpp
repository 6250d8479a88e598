// Start-up: everything the process needs before the job's first statement.
#include <new>

#include "host/host.h"
#include "io/io.h"
#include "run/run.h"

namespace run {

void GuardProcess() {
  host::InstallBreakHandler(BreakHandler);
  host::IgnoreWriteSignals();
  host::FillClosedStandardStreams();
}

void StartUp(int argc, char** argv) {
  // Before anything else: the break, whichever way it comes (step 3 of the
  // job's start-up, taken first so that no break finds the process without
  // its handler); writes to a closed pipe or past the file-size limit fail
  // as writes; and no file may take a closed standard stream's number.
  GuardProcess();
  // 1. The coprocessor: this host must give the exact 80-bit extended format.
  if (!host::HasExtendedArithmetic()) ReportStartupFailure(err::kNoCoprocessor, PLAVEN);
  // 2. Its control setting: 64-bit significand, nearest, all exceptions masked.
  host::SetArithmeticControl();
  std::uint32_t max_record_length = 0;
  try {
    // 4. Where failure reports look up their messages.
    SettleCatalogueLocation();
    // 5 and 6. Shrinking the memory block (3072) and the system version
    // check (3079, 4002) have no counterpart on this host (see host/host.h).
    // 7. The command tail: the process's arguments joined by single blanks.
    std::string tail;
    for (int i = 1; i < argc; ++i) {
      if (i > 1) tail += ' ';
      tail += argv[i];
    }
    max_record_length = ParseCommandTail(tail);
  } catch (const std::bad_alloc&) {
    // The start-up's memory is the record buffer's: its shortage is 3071.
    ReportStartupFailure(err::kNoMemoryBuffer, PLAVEN);
  }
  if (max_record_length == 0) ReportStartupFailure(err::kCommandTail, PLAVEN);
  // 8. The record buffer.
  if (!io::AllocateRecordBuffer(max_record_length)) {
    ReportStartupFailure(err::kNoMemoryBuffer, PLAVEN);
  }
  // 9. The standard channels 0, 5 and 6 are bound at their first use.
}

}  // namespace run
