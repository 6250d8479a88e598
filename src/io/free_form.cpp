// Free-form read statements: values found anywhere on a line, separated by
// blanks, tabs, commas or a slash, with null values and repeat counts.
#include <limits>

#include "io/io.h"
#include "io/read_statement.h"

namespace io {
namespace {

bool IsBlank(std::uint8_t c) { return c == ' ' || c == '\t'; }

bool EndsValue(std::uint8_t c) { return IsBlank(c) || c == ',' || c == '/' || c == ')'; }

std::uint8_t At(std::uint32_t column) { return CurrentRecord.characters[column - 1]; }

// Passes over blanks, tabs and exhausted records (blank lines included) up
// to the next character; end of file ends the statement.
void SkipToNextCharacter() {
  for (;;) {
    while (CurrentRecord.column <= CurrentRecord.length && IsBlank(At(CurrentRecord.column))) {
      ++CurrentRecord.column;
    }
    if (CurrentRecord.column <= CurrentRecord.length) return;
    NextRecord();
  }
}

float ConvertValue(std::uint32_t start, std::uint32_t end) {
  float value = 0.0f;
  ErrorNumber error = ConvertRealField(CurrentRecord.characters + (start - 1), end - start, 0,
                                       0, BlankMode::Null, &value);
  if (error != 0) run::RaiseFailure(error);
  return value;
}

}  // namespace

void BeginFreeFormRead(std::uint16_t statement, const run::Routine& routine,
                       Channel channel) {
  run::BeginStatement(statement, routine);
  CurrentRead = ReadStatement{};
  CurrentRead.kind = ReadStatement::Kind::FreeForm;
  CurrentRead.handle = HandleForStatement(channel, FirstUse::Read);
  CurrentRead.blank_mode = BlankMode::Null;
  NextRecord();
}

namespace {

// Moves to the start of the next item: past blanks, at most one comma and
// blank lines after a value. Returns false where the item is null (a comma)
// or the list has ended (a slash); the item is then left as it is.
bool MoveToNextItem(ReadStatement& read, InputRecord& record) {
  if (read.after_value) {
    if (read.value_ended_by_parenthesis) run::RaiseFailure(run::err::kNoSeparator);
    SkipToNextCharacter();
    if (At(record.column) == ',') {
      ++record.column;
      SkipToNextCharacter();
    }
  } else {
    SkipToNextCharacter();
  }
  read.after_value = true;
  read.value_ended_by_parenthesis = false;
  const std::uint8_t first = At(record.column);
  if (first == ',') {  // a null value
    ++record.column;
    read.after_value = false;
    return false;
  }
  if (first == '/') {  // the list ends here
    read.list_ended = true;
    return false;
  }
  return true;
}

// A repeat count in front of the item: digits directly followed by "*".
// Returns the count (1 when there is none) and moves `start` past the "*".
std::uint32_t ReadRepeatCount(const InputRecord& record, std::uint32_t& start) {
  std::uint32_t k = start;
  std::uint64_t count = 0;
  while (k <= record.length && At(k) >= '0' && At(k) <= '9') {
    if (count <= std::numeric_limits<std::int32_t>::max()) count = count * 10 + (At(k) - '0');
    ++k;
  }
  if (k == start || k > record.length || At(k) != '*') return 1;
  if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    run::RaiseFailure(run::err::kRepeatCount);
  }
  start = k + 1;
  return count == 0 ? 1 : static_cast<std::uint32_t>(count);
}

}  // namespace

void GetFreeFormReal32(float& item) {
  ReadStatement& read = CurrentRead;
  if (read.list_ended) return;
  if (read.repeats_left > 0) {
    --read.repeats_left;
    if (!read.repeat_is_null) item = read.repeat_value;
    return;
  }
  InputRecord& record = CurrentRecord;
  if (!MoveToNextItem(read, record)) return;

  std::uint32_t start = record.column;
  const std::uint32_t repeat = ReadRepeatCount(record, start);
  if (start != record.column) {
    const bool value_follows =
        start <= record.length && (!EndsValue(At(start)) || At(start) == ')');
    if (!value_follows) {
      // "r*" followed by a blank, a tab, a comma, a slash or the record's
      // end: the next r items are null.
      record.column = start;
      read.repeats_left = repeat - 1;
      read.repeat_is_null = true;
      read.after_value = false;
      return;
    }
  }

  std::uint32_t end = start;
  while (end <= record.length && !EndsValue(At(end))) ++end;
  const float value = ConvertValue(start, end);
  record.column = end;
  read.value_ended_by_parenthesis = end <= record.length && At(end) == ')';
  if (read.value_ended_by_parenthesis) ++record.column;
  read.repeats_left = repeat - 1;
  read.repeat_is_null = false;
  read.repeat_value = value;
  item = value;
}

}  // namespace io
