// Reading one text record: a line ended by CR LF.
//
// Two phases: one read of up to 82 bytes (a line of up to 80 characters
// with its line end) followed by one repositioning to just after the line
// end, and, for longer lines, a byte-by-byte continuation. A line that
// begins with Ctrl-Z ends the file.
#include <algorithm>
#include <cstring>

#include "host/host.h"
#include "io/io.h"

namespace io {

InputRecord CurrentRecord;

namespace {

constexpr std::uint8_t kCR = 0x0D;
constexpr std::uint8_t kLF = 0x0A;
constexpr std::uint8_t kCtrlZ = 0x1A;
constexpr std::size_t kFirstRead = 82;

ErrorNumber Deliver(std::uint32_t length) {
  if (length > MaxRecordLength) return run::err::kLineTooLong;
  CurrentRecord.characters = RecordBuffer;
  CurrentRecord.length = length;
  CurrentRecord.column = 1;
  return 0;
}

// One byte, or -1 for end of file or a failing read.
int ReadByte(int handle) {
  std::uint8_t byte;
  return host::ReadFile(handle, &byte, 1) == 1 ? byte : -1;
}

// The byte-by-byte phase, with `held` characters already in the buffer.
ErrorNumber ContinueLongLine(int handle, std::uint32_t held) {
  std::uint8_t* buffer = RecordBuffer;
  for (;;) {
    if (held > MaxRecordLength) return run::err::kLineTooLong;
    int byte = ReadByte(handle);
    for (;;) {
      if (byte < 0) return run::err::kLineEnd;
      if (byte == kCtrlZ) return run::err::kEndOfFile;
      if (byte != kCR) {
        buffer[held++] = static_cast<std::uint8_t>(byte);
        break;
      }
      byte = ReadByte(handle);
      if (byte < 0) return run::err::kLineEnd;
      if (byte == kLF) return Deliver(held);
      // A lone CR is an ordinary character; the byte after it is looked at
      // again.
      buffer[held++] = kCR;
      if (held > MaxRecordLength) return run::err::kLineTooLong;
    }
  }
}

}  // namespace

ErrorNumber ReadTextRecord(int handle) {
  // With a maximum record length below 74 the first read is cut to the
  // buffer's size; lines are then held to the limit as any other.
  const std::size_t first_read =
      std::min<std::size_t>(kFirstRead, static_cast<std::size_t>(MaxRecordLength) + 8);
  std::uint8_t* buffer = RecordBuffer;

  const long long position = host::TellFile(handle);
  if (position < 0) return run::err::kReadStart;
  const long got = host::ReadFile(handle, buffer, first_read);
  if (got < 0) return run::err::kReadStart;
  if (got == 0) return run::err::kEndOfFile;
  if (buffer[0] == kCtrlZ) return run::err::kEndOfFile;

  const std::size_t n = static_cast<std::size_t>(got);
  const std::uint8_t* cr = static_cast<const std::uint8_t*>(std::memchr(buffer, kCR, n));
  if (n < first_read || (cr != nullptr && static_cast<std::size_t>(cr - buffer) + 1 < n)) {
    // The line end lies among the bytes read (or the file ends among them).
    if (cr == nullptr) return run::err::kLineEnd;
    const std::size_t i = static_cast<std::size_t>(cr - buffer);
    if (i + 1 >= n || buffer[i + 1] != kLF) return run::err::kLineEnd;
    if (!host::SeekFile(handle, position + static_cast<long long>(i) + 2)) {
      return run::err::kReadStart;
    }
    return Deliver(static_cast<std::uint32_t>(i));
  }
  if (cr != nullptr) {
    // A CR as the last byte read: the LF must follow.
    if (ReadByte(handle) != kLF) return run::err::kLineEnd;
    return Deliver(static_cast<std::uint32_t>(n - 1));
  }
  return ContinueLongLine(handle, static_cast<std::uint32_t>(n));
}

}  // namespace io
