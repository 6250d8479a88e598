// Fixed-field read statements: one field layout, one field per item.
#include <algorithm>
#include <new>
#include <vector>

#include "io/io.h"
#include "io/read_statement.h"

namespace io {

ReadStatement CurrentRead;

void NextRecord() {
  ErrorNumber result = ReadTextRecord(CurrentRead.handle);
  if (result == run::err::kEndOfFile) run::RaiseEndOfFile();
  if (result != 0) run::RaiseFailure(result);
}

namespace {

// The field's characters, with the positions beyond the record's end read
// as blanks. Sized at the first read for the job's fields, grown only for
// a wider one: nothing is taken before the job starts, where a shortage
// could not be reported.
constexpr std::size_t kUsualFieldWidth = 32;
std::vector<std::uint8_t> field_buffer;

const std::uint8_t* TakeField(std::size_t width) {
  if (field_buffer.size() < width) {
    try {
      field_buffer.resize(std::max(width, kUsualFieldWidth));
    } catch (const std::bad_alloc&) {
      run::RaiseFailure(run::err::kNoMemoryBuffer);
    }
  }
  const InputRecord& record = CurrentRecord;
  for (std::size_t k = 0; k < width; ++k) {
    const std::uint64_t column = CurrentRead.field_column + k;
    field_buffer[k] = column <= record.length ? record.characters[column - 1] : ' ';
  }
  CurrentRead.field_column += static_cast<std::uint32_t>(width);
  return field_buffer.data();
}

// The layout's one descriptor; taken again it starts a new record, as a
// layout that is used up begins again.
const FieldLayout& NextDescriptor() {
  if (CurrentRead.descriptor_used) {
    NextRecord();
    CurrentRead.field_column = 1;
  }
  CurrentRead.descriptor_used = true;
  return CurrentRead.layout;
}

}  // namespace

void BeginFieldRead(std::uint16_t statement, const run::Routine& routine, Channel channel,
                    const FieldLayout& layout) {
  run::BeginStatement(statement, routine);
  CurrentRead = ReadStatement{};
  CurrentRead.kind = ReadStatement::Kind::Field;
  CurrentRead.handle = HandleForStatement(channel, FirstUse::Read);
  CurrentRead.layout = layout;
  CurrentRead.blank_mode = FindConnection(channel)->blank_mode;
  NextRecord();
}

void GetInt32(std::int32_t& item) {
  const FieldLayout& descriptor = NextDescriptor();
  const std::size_t width = static_cast<std::size_t>(descriptor.width);
  const std::uint8_t* field = TakeField(width);
  std::int32_t value = 0;
  ErrorNumber error = ConvertIntegerField(field, width, CurrentRead.blank_mode, &value);
  if (error != 0) run::RaiseFailure(error);
  item = value;
}

void GetFieldReal32(float& item) {
  const FieldLayout& descriptor = NextDescriptor();
  const std::size_t width = static_cast<std::size_t>(descriptor.width);
  const std::uint8_t* field = TakeField(width);
  float value = 0.0f;
  ErrorNumber error = ConvertRealField(field, width, descriptor.decimals, 0,
                                       CurrentRead.blank_mode, &value);
  if (error != 0) run::RaiseFailure(error);
  item = value;
}

void GetReal32(float& item) {
  if (CurrentRead.kind == ReadStatement::Kind::FreeForm) GetFreeFormReal32(item);
  else GetFieldReal32(item);
}

void EndRead() { CurrentRead = ReadStatement{}; }

}  // namespace io
