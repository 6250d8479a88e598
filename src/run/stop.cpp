// The stop, and the break key's handler.
#include <atomic>
#include <csignal>
#include <cstring>

#include "host/host.h"
#include "io/io.h"
#include "run/report_pieces.h"
#include "run/run.h"

namespace run {
namespace {
std::atomic<void (*)()> break_work{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free);
}  // namespace

void SetBreakWork(void (*work)()) { break_work.store(work); }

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

void RefuseSetting(std::string_view name, std::string_view value, std::string_view rule) {
  std::string line = "plaven: ";
  line.append(name).append(" is \"").append(value).append("\"; ").append(rule).append("\n");
  host::WriteFile(host::kStandardError, line.data(), line.size());
  host::ExitProcess(kStatusBadSetting);
}

void BreakHandler(int) {
  // A second break ends the run at once, whatever is still unwritten: the
  // writes of the first can wait for ever on a console or a file that
  // nobody reads.
  static volatile std::sig_atomic_t breaking = 0;
  if (breaking) host::ExitProcess(kStatusBreak);
  breaking = 1;
  host::ReleaseBreakSignals();
  // Async-signal-safe: the records held in memory, one direct write, the
  // pending line end, exit.
  if (void (*work)() = break_work.load()) work();
  static const char kMessage[] = "\r\nExecution terminated because of CTRL-BREAK\r\n";
  static_assert(sizeof kMessage - 1 == 46);
  host::WriteFile(host::kStandardError, kMessage, sizeof kMessage - 1);
  io::FinishConsoleLine();
  host::ExitProcess(kStatusBreak);
}

}  // namespace run
