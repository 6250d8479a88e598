// The record buffer, shared in turn by the input line, the console line
// and the unformatted record.
#include <cstdlib>

#include "io/io.h"

namespace io {

std::uint32_t MaxRecordLength = kDefaultMaxRecordLength;
std::uint8_t* RecordBuffer = nullptr;

bool AllocateRecordBuffer(std::uint32_t max_record_length) {
  void* buffer = std::malloc(static_cast<std::size_t>(max_record_length) + 8);
  if (buffer == nullptr) return false;
  std::free(RecordBuffer);
  RecordBuffer = static_cast<std::uint8_t*>(buffer);
  MaxRecordLength = max_record_length;
  return true;
}

}  // namespace io
