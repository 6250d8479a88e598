// Reading the result file: the framing check from the front, and single
// grid rows by positioned reads, so rows can be taken in any order.
#include "png/result_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/host.h"
#include "png/failure.h"

namespace png_tool {

namespace {

// Records read at a time by the check: about half a megabyte.
constexpr std::uint64_t kRecordsPerChunk = 8192;

// Puts the bytes together lowest first, whatever the byte order of the machine: 72, 0, 0, 0 gives
// 72. Each byte is widened before its shift, so the top one cannot run into the sign bit of an
// int.
std::uint32_t LengthFieldAt(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::int16_t ValueAt(const std::uint8_t* bytes) {
  // The bytes FE FF make 0xFFFE, which becomes -2 in the signed type.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8));
}

std::string Records(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " record" : " records");
}

}  // namespace

ResultFile::ResultFile(const std::string& path) : path_(path) {
  // Opened without blocking: a FIFO never waits.
  handle_ = host::OpenReadOnly(path);
  // A directory gets the same message as the other things that open but are not regular files.
  if (handle_ < 0 && errno == EISDIR) throw Failure(path + ": not a regular file");
  if (handle_ < 0) throw Failure(path + ": cannot open the result file: " + std::strerror(errno));
  const long long length = host::RegularFileSize(handle_);
  if (length < 0) {
    // The destructor does not run when the constructor throws, so the handle is closed here.
    host::CloseFile(handle_);
    throw Failure(path + ": not a regular file");
  }
  // The length is taken once, on opening; the checks and their messages go by this value even if
  // the file changes later.
  length_ = static_cast<std::uint64_t>(length);
}

ResultFile::~ResultFile() { host::CloseFile(handle_); }

void ResultFile::ReadAt(std::uint64_t offset, std::uint8_t* bytes, std::size_t count) const {
  std::size_t done = 0;
  while (done < count) {
    // A read may deliver fewer bytes than asked for, so buffer and offset both move on by what has
    // arrived.
    const long got = host::ReadFileAt(handle_, bytes + done, count - done,
                                      static_cast<long long>(offset + done));
    if (got < 0) {
      throw Failure(path_ + ": byte offset " + std::to_string(offset + done) +
                    ": read failed: " + std::strerror(errno));
    }
    // Without this case a file that shrank after it was opened would keep the loop going for ever.
    if (got == 0) {
      throw Failure(path_ + ": byte offset " + std::to_string(offset + done) +
                    ": the file ended while it was read, expected " +
                    std::to_string(count - done) + " more bytes");
    }
    done += static_cast<std::size_t>(got);
  }
}

void ResultFile::CheckFraming(const std::uint8_t* record, std::uint64_t index) const {
  const std::uint64_t offset = index * kRecordBytes;
  const std::uint32_t leading = LengthFieldAt(record);
  // The trailing field starts at byte 68 of the record; for index 2 that is file offset 144 + 68 =
  // 212.
  const std::uint32_t trailing = LengthFieldAt(record + kRecordBytes - kLengthFieldBytes);
  if (leading != kRecordBytes) {
    throw Failure(path_ + ": byte offset " + std::to_string(offset) +
                  ": the leading length field of record " + std::to_string(index + 1) +
                  " holds " + std::to_string(leading) + ", expected " +
                  std::to_string(kRecordBytes));
  }
  if (trailing != kRecordBytes) {
    throw Failure(path_ + ": byte offset " +
                  std::to_string(offset + kRecordBytes - kLengthFieldBytes) +
                  ": the trailing length field of record " + std::to_string(index + 1) +
                  " holds " + std::to_string(trailing) + ", expected " +
                  std::to_string(kRecordBytes));
  }
}

// The tests run from the general to the particular, and each relies on those before it. For 128
// points 4 records, or 288 bytes, are expected: 300 bytes go on for 12 too many, 250 bytes cut
// record 4 short after 34, and 216 bytes end after 3 records.
void ResultFile::CheckLength(const Grid& grid, bool partial) const {
  const auto expected = static_cast<std::uint64_t>(grid.Points()) / kValuesPerRecord;
  const std::string expectation = Records(expected) + " of " + std::to_string(kRecordBytes) +
                                  " bytes for a grid of " + Describe(grid);
  const std::string short_file = expectation + "; give --partial to draw the records it has";
  const std::uint64_t whole = length_ / kRecordBytes;
  if (length_ == 0 && !partial) {
    throw Failure(path_ + ": byte offset 0: the file is empty, expected " + short_file);
  }
  if (whole >= expected && length_ > expected * kRecordBytes) {
    throw Failure(path_ + ": byte offset " + std::to_string(expected * kRecordBytes) +
                  ": the file goes on for " + std::to_string(length_ - expected * kRecordBytes) +
                  " more bytes, expected its end after " + expectation);
  }
  // Standing after the test for surplus bytes, this return still lets a file that is too long fail
  // with partial set.
  if (partial) return;
  if (length_ % kRecordBytes != 0) {
    throw Failure(path_ + ": byte offset " + std::to_string(whole * kRecordBytes) +
                  ": record " + std::to_string(whole + 1) + " is cut short after " +
                  std::to_string(length_ % kRecordBytes) + " of its " +
                  std::to_string(kRecordBytes) + " bytes, expected " +
                  (whole < expected ? short_file : expectation));
  }
  if (whole < expected) {
    throw Failure(path_ + ": byte offset " + std::to_string(length_) + ": the file ends after " +
                  Records(whole) + ", expected " + short_file);
  }
}

// The values of a record reach visit before later records and the length are checked, so visit may
// have run many times when a Failure is raised. Its span points to an array that the next record
// overwrites; visit must copy what it wants to keep.
std::uint64_t ResultFile::Check(
    const Grid& grid, bool partial,
    const std::function<void(std::span<const std::int16_t>)>& visit) const {
  const auto expected = static_cast<std::uint64_t>(grid.Points()) / kValuesPerRecord;
  // An empty file fails before anything is read; every other fault of the
  // length after the records before it were checked.
  if (length_ == 0) CheckLength(grid, partial);
  // Only whole records are counted, and no more than the grid holds, so neither a torn tail nor
  // surplus bytes are read.
  const std::uint64_t checked = std::min(length_ / kRecordBytes, expected);
  std::int16_t values[kValuesPerRecord];
  for (std::uint64_t first = 0; first < checked; first += kRecordsPerChunk) {
    const std::uint64_t count = std::min(kRecordsPerChunk, checked - first);
    // The buffer is shared with ReadRow, so visit must not call ReadRow on this object, nor may
    // two threads use it at once.
    records_.resize(count * kRecordBytes);
    ReadAt(first * kRecordBytes, records_.data(), records_.size());
    for (std::uint64_t k = 0; k < count; ++k) {
      const std::uint8_t* record = records_.data() + k * kRecordBytes;
      CheckFraming(record, first + k);
      for (std::uint32_t slot = 0; slot < kValuesPerRecord; ++slot) {
        values[slot] = ValueAt(record + kLengthFieldBytes + 2 * slot);
      }
      visit(values);
    }
  }
  CheckLength(grid, partial);
  return checked;
}

// With NX 50, row 1 covers values 50 to 99: it starts at slot 18 of record 1 and ends in record 3,
// so three records are read. If only 2 records are present, they hold 64 values and the row gets
// 14. The length fields are passed over unread here; testing them is left to Check.
std::size_t ResultFile::ReadRow(const Grid& grid, std::uint64_t row, std::uint64_t records,
                                std::vector<std::int16_t>& values) const {
  const auto nx = static_cast<std::uint64_t>(grid.nx);
  const std::uint64_t first = row * nx;
  // Entries beyond the returned count are not filled for this row and may still hold an earlier
  // row's values.
  values.resize(nx);
  const std::uint64_t present_values = records * kValuesPerRecord;
  // This also keeps the unsigned subtraction below from wrapping round.
  if (first >= present_values) return 0;
  const std::uint64_t present = std::min(nx, present_values - first);
  const std::uint64_t first_record = first / kValuesPerRecord;
  const std::uint64_t last_record = (first + present - 1) / kValuesPerRecord;
  records_.resize((last_record - first_record + 1) * kRecordBytes);
  ReadAt(first_record * kRecordBytes, records_.data(), records_.size());

  const std::uint8_t* record = records_.data();
  std::uint32_t slot = static_cast<std::uint32_t>(first % kValuesPerRecord);
  for (std::uint64_t column = 0; column < present; ++column) {
    values[column] = ValueAt(record + kLengthFieldBytes + 2 * slot);
    // After slot 31 the next value lies in the next record, beyond the trailing length field of
    // this one and the leading field of that.
    if (++slot == kValuesPerRecord) {
      slot = 0;
      record += kRecordBytes;
    }
  }
  return static_cast<std::size_t>(present);
}

}  // namespace png_tool
