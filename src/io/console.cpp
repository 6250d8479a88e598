// Console list output: free-form write statements become console lines.
//
// A line is columns 1 to W (W, the maximum record length); column 1 is the
// control column, sent as CR LF in front of the line's text, so the last
// console line always waits for its line end (PendingLineEnd). Items go
// from column 2 on; a separator blank stands only between two numbers.
//
// The line's characters live in the record buffer. Columns are blank when a
// line starts; the buffer is blanked lazily, up to where an item is placed,
// so that a very wide line costs nothing until it is used.
#include <cstring>

#include "host/host.h"
#include "io/io.h"

namespace io {

volatile std::sig_atomic_t PendingLineEnd = 0;

namespace {

// The console channel's system handle; standard output unless the channel
// was connected elsewhere. Read by the break handler.
volatile std::sig_atomic_t console_handle = host::kStandardOutput;

struct LineBuffer {
  std::int64_t current_column = 2;
  std::int64_t high_water_column = 1;
  std::int64_t blanked_columns = 0;  // columns 1..blanked hold their final bytes
  bool text_join = false;
  int handle = host::kStandardOutput;
} line;

std::uint8_t* Column(std::int64_t column) { return RecordBuffer + (column - 1); }

void StartLine() {
  line.current_column = 2;
  line.high_water_column = 1;
  line.blanked_columns = 0;
}

// A line of length 0 (no items) is its line end alone.
void WriteLine() {
  const std::int64_t length = line.high_water_column - 1;
  static const char kLineEnd[2] = {'\r', '\n'};
  long written = host::WriteFile(line.handle, kLineEnd, 2);
  if (written != 2) run::RaiseFailure(run::err::kConsolePrefix);
  PendingLineEnd = 1;
  line.text_join = false;
  if (length >= 2) {
    const std::size_t text_length = static_cast<std::size_t>(length - 1);
    written = host::WriteFile(line.handle, Column(2), text_length);
    if (written < 0 || static_cast<std::size_t>(written) != text_length) {
      run::RaiseFailure(run::err::kConsoleText);
    }
  }
}

// Places `n` bytes at the current column, blanking any columns skipped.
void Occupy(const char* bytes, std::int64_t n) {
  const std::int64_t c = line.current_column;
  if (line.blanked_columns < c - 1) {
    std::memset(Column(line.blanked_columns + 1), ' ',
                static_cast<std::size_t>(c - 1 - line.blanked_columns));
  }
  std::memcpy(Column(c), bytes, static_cast<std::size_t>(n));
  line.blanked_columns = c + n - 1;
  line.current_column = c + n;
  if (c + n > line.high_water_column) line.high_water_column = c + n;
}

// The separator rule: none after a text, none for the first item of a
// line, none beyond the line's end; otherwise one blank.
void PlaceSeparator(bool is_text) {
  if (is_text) line.text_join = true;
  if (line.text_join) {
    line.text_join = false;
    return;
  }
  const std::int64_t width = MaxRecordLength;
  if (line.current_column == 2 || line.current_column > width) return;
  line.current_column += 1;  // the column is blank already, or blanked lazily
}

void PlaceNumber(const char* image, std::int64_t n) {
  PlaceSeparator(false);
  const std::int64_t width = MaxRecordLength;
  if (n > width - line.current_column + 1) {
    WriteLine();
    StartLine();
    if (n > width - 1) run::RaiseFailure(run::err::kItemTooWide);
  }
  Occupy(image, n);
}

}  // namespace

void BeginFreeWrite(std::uint16_t statement, const run::Routine& routine, Channel channel) {
  run::BeginStatement(statement, routine);
  line.handle = HandleForStatement(channel, FirstUse::Write);
  if (channel == kConsoleChannel) console_handle = line.handle;
  line.text_join = false;
  StartLine();
}

void PutText(const char* text, std::uint16_t length) {
  PlaceSeparator(true);
  const std::int64_t width = MaxRecordLength;
  std::int64_t n = length;
  if (n > width - line.current_column + 1) {
    // A text wider than the room left: the current line is written, and the
    // text is laid out over as many full lines as it needs.
    WriteLine();
    StartLine();
    if (width < 2) run::RaiseFailure(run::err::kItemTooWide);
    while (n > width - 1) {
      Occupy(text, width - 1);
      text += width - 1;
      n -= width - 1;
      WriteLine();
      StartLine();
    }
  }
  Occupy(text, n);
  line.text_join = true;
}

void PutInt32(std::int32_t value) {
  char image[kIntegerItemWidth];
  FormatInt32(value, image);
  PlaceNumber(image, kIntegerItemWidth);
}

void PutReal32(float value) {
  char image[kRealItemWidth];
  FormatReal32(value, image);
  PlaceNumber(image, kRealItemWidth);
}

void EndFreeWrite() { WriteLine(); }

int ConsoleColumn() {
  if (!PendingLineEnd || line.high_water_column < 2) return 0;
  return static_cast<int>(line.high_water_column - 2);
}

ErrorNumber FinishConsoleLine() {
  if (!PendingLineEnd) return 0;
  PendingLineEnd = 0;
  static const char kLineEnd[2] = {'\r', '\n'};
  if (host::WriteFile(console_handle, kLineEnd, 2) != 2) return run::err::kConsoleLineEnd;
  return 0;
}

}  // namespace io
