// Start-up: everything the process needs before the job's first statement.
#include "host/host.h"
#include "io/io.h"
#include "run/run.h"

namespace run {

void StartUp(int argc, char** argv) {
  // 1. The coprocessor: this host must give the exact 80-bit extended format.
  if (!host::HasExtendedArithmetic()) ReportStartupFailure(err::kNoCoprocessor, PLAVEN);
  // 2. Its control setting: 64-bit significand, nearest, all exceptions masked.
  host::SetArithmeticControl();
  // 3. The break key.
  host::InstallBreakHandler(BreakHandler);
  // 4. Where failure reports look up their messages.
  SettleCatalogueLocation();
  // 5 and 6. Shrinking the memory block (3072) and the system version check
  // (3079, 4002) have no counterpart on this host (see host/host.h).
  // 7. The command tail: the process's arguments joined by single blanks.
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  std::uint32_t max_record_length = ParseCommandTail(tail);
  if (max_record_length == 0) ReportStartupFailure(err::kCommandTail, PLAVEN);
  // 8. The record buffer.
  if (!io::AllocateRecordBuffer(max_record_length)) {
    ReportStartupFailure(err::kNoMemoryBuffer, PLAVEN);
  }
  // 9. The standard channels 0, 5 and 6 are bound at their first use.
}

}  // namespace run
