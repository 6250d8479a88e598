// The stop, and the break key's handler.
#include <cstring>

#include "host/host.h"
#include "io/io.h"
#include "run/report_pieces.h"
#include "run/run.h"

namespace run {

void StopRun(const char* text, std::uint16_t length) {
  ErrorNumber scratch_failure = io::CloseScratchChannels();
  if (scratch_failure != 0) ReportStartupFailure(scratch_failure, *CurrentStatement.routine);
  if (length == 0) {
    io::FinishConsoleLine();
    host::ExitProcess(kStatusStop);
  }
  WriteErrorText("\r\nExecution terminated : ");
  WriteErrorPiece(text, length);
  WriteErrorText("\r\n");
  io::FinishConsoleLine();
  host::ExitProcess(kStatusStopWithText);
}

void BreakHandler(int) {
  // Async-signal-safe: one direct write, the pending line end, exit.
  static const char kMessage[] = "\r\nExecution terminated because of CTRL-BREAK\r\n";
  static_assert(sizeof kMessage - 1 == 46);
  host::WriteFile(host::kStandardError, kMessage, sizeof kMessage - 1);
  io::FinishConsoleLine();
  host::ExitProcess(kStatusBreak);
}

}  // namespace run
