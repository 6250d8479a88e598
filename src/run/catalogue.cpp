// The message catalogue: fixed 80-byte records, looked up by error number.
//
// Record layout: the number (an optional leading "-", then decimal digits),
// one separator byte, then the message text; the first 78 bytes are the
// text area, the last two are not examined (CR LF in the shipped file).
// The first record is a header whose number must be 2. The text runs from
// the byte after the separator to the last non-blank byte of the text
// area, that byte included.
#include "host/host.h"
#include "io/io.h"
#include "run/report_pieces.h"
#include "run/run.h"

namespace run {

namespace {

constexpr std::size_t kRecordSize = kCatalogueRecordSize;
constexpr std::size_t kTextArea = 78;
constexpr std::uint16_t kHeaderNumber = 2;

// One record of exactly 80 bytes; false for a failing or short read.
bool ReadRecord(int handle, char record[kRecordSize]) {
  std::size_t held = 0;
  while (held < kRecordSize) {
    long n = host::ReadFile(handle, record + held, kRecordSize - held);
    if (n <= 0) return false;
    held += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Digits accumulate modulo 65536 with no overflow test; the first byte that
// is not a digit ends the number and is consumed as the separator. No
// leading blanks are skipped: a record that begins with a blank has the
// number 0.
CatalogueRecordNumber ParseCatalogueRecordNumber(const char record[kCatalogueRecordSize]) {
  std::size_t i = 0;
  bool negative = record[0] == '-';
  if (negative) i = 1;
  std::uint16_t value = 0;
  while (i < kRecordSize && record[i] >= '0' && record[i] <= '9') {
    value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(record[i] - '0'));
    ++i;
  }
  if (negative) value = static_cast<std::uint16_t>(0u - value);
  return {value, i + 1};
}

namespace {

[[noreturn]] void CatalogueUnusable() {
  WriteErrorText("\r\nError in reading error messages file\r\n");
  io::FinishConsoleLine();
  host::ExitProcess(kStatusCatalogueUnusable);
}

}  // namespace

void LookUpMessage(ErrorNumber error) {
  int handle = host::OpenReadOnly(CatalogueLocation());
  if (handle < 0) {
    WriteErrorText("\r\n");
    return;
  }
  char record[kRecordSize];
  if (!ReadRecord(handle, record) || ParseCatalogueRecordNumber(record).value != kHeaderNumber) {
    CatalogueUnusable();
  }
  const std::uint16_t wanted = static_cast<std::uint16_t>(error);
  CatalogueRecordNumber number{};
  do {
    if (!ReadRecord(handle, record)) CatalogueUnusable();
    number = ParseCatalogueRecordNumber(record);
  } while (number.value != wanted);
  if (!host::CloseFile(handle)) CatalogueUnusable();

  std::size_t end = kTextArea;
  while (end > number.text_start && record[end - 1] == ' ') --end;
  WriteErrorText("\r\n      ");
  if (end > number.text_start) WriteErrorPiece(record + number.text_start, end - number.text_start);
  WriteErrorText("\r\n");
}

}  // namespace run
