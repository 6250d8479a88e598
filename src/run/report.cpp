// The failure reports on the standard error stream.
//
// Every piece is written the moment it is produced; a failing write is
// ignored and the remaining pieces are still written.
#include <cstring>

#include "host/host.h"
#include "io/io.h"
#include "run/run.h"
#include "run/report_pieces.h"

namespace run {

void WriteErrorPiece(const char* bytes, std::size_t length) {
  if (length > 0) host::WriteFile(host::kStandardError, bytes, length);
}

void WriteErrorText(const char* text) { WriteErrorPiece(text, std::strlen(text)); }

namespace {

// Unsigned decimal of up to ten digits, no leading zeros.
std::size_t FormatUnsigned(std::uint32_t value, char* out) {
  char digits[10];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (std::size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

void WriteUnsigned(std::uint32_t value) {
  char text[10];
  WriteErrorPiece(text, FormatUnsigned(value, text));
}

void WriteErrorNumber(ErrorNumber error) {
  char text[7];
  std::size_t n = 0;
  std::int32_t value = error;
  if (value < 0) text[n++] = '-';
  n += FormatUnsigned(static_cast<std::uint32_t>(value < 0 ? -value : value), text + n);
  WriteErrorPiece(text, n);
}

// "Called at <caller> + 0x<position>" for every routine in the chain.
void WriteCallTrace(const Routine& routine) {
  static const char kHex[] = "0123456789ABCDEF";
  for (const Routine* r = &routine; r->link.caller != nullptr; r = r->link.caller) {
    WriteErrorText("Called at ");
    WriteErrorPiece(r->link.caller->name, sizeof r->link.caller->name);
    WriteErrorText(" + 0x");
    char position[5];
    for (int i = 0; i < 5; ++i) position[i] = kHex[(r->link.position >> (4 * (4 - i))) & 0xF];
    WriteErrorPiece(position, sizeof position);
    WriteErrorText("\r\n");
  }
}

[[noreturn]] void FinishReport(ErrorNumber error, const Routine& routine) {
  WriteErrorText("  Error number ");
  WriteErrorNumber(error);
  LookUpMessage(error);
  WriteCallTrace(routine);
  io::FinishConsoleLine();
  host::ExitProcess(kStatusFailure);
}

}  // namespace

void ReportStatementFailure(ErrorNumber error, std::uint16_t statement,
                            const Routine& routine) {
  WriteErrorText("\r\nError at line ");
  WriteUnsigned(statement);
  WriteErrorText(" in ");
  WriteErrorPiece(routine.name, sizeof routine.name);
  FinishReport(error, routine);
}

void ReportStartupFailure(ErrorNumber error, const Routine& routine) {
  WriteErrorText("\r\nError in ");
  WriteErrorPiece(routine.name, sizeof routine.name);
  FinishReport(error, routine);
}

}  // namespace run
