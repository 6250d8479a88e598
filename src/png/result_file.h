// The job's result file: NX*NY/32 records of 72 bytes, each the length 72
// (4 bytes), 32 little-endian signed 16-bit values and the length 72 again,
// the values in scan order (row 0 from column 0, then row 1, ...). Records
// do not follow row boundaries.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "png/grid.h"

namespace png_tool {

constexpr std::uint32_t kValuesPerRecord = 32;
constexpr std::uint32_t kRecordBytes = 72;  // also the value of both length fields
constexpr std::uint32_t kLengthFieldBytes = 4;

// An open result file, read with positioned reads only.
class ResultFile {
 public:
  explicit ResultFile(const std::string& path);  // raises a Failure
  ~ResultFile();
  ResultFile(const ResultFile&) = delete;
  ResultFile& operator=(const ResultFile&) = delete;

  const std::string& path() const { return path_; }

  // Checks the framing of the whole file for `grid` in one pass from the
  // front, and hands the values of each record to `visit` as it goes.
  // Raises a Failure naming the byte offset of the first fault: a length
  // field other than 72, a record cut short, too few or too many records.
  // With `partial`, fewer records than the grid holds are no fault, and a
  // record cut short at the end is left out. Returns the records checked.
  std::uint64_t Check(const Grid& grid, bool partial,
                      const std::function<void(std::span<const std::int16_t>)>& visit) const;

  // The NX values of grid row `row` into `values`, reading the records the
  // row lies in (a row starts at value row*NX, inside some record), of the
  // first `records` records. Returns how many of the row's values lie in
  // them, from its first column on.
  std::size_t ReadRow(const Grid& grid, std::uint64_t row, std::uint64_t records,
                      std::vector<std::int16_t>& values) const;

 private:
  // The length fields of record `index` (from 0); raises a Failure naming
  // the first that is not 72.
  void CheckFraming(const std::uint8_t* record, std::uint64_t index) const;
  // The file's length for `grid`: whole records, as many as the grid holds
  // (with `partial` at most that many, a torn last one left out); raises a
  // Failure naming the byte offset of the fault.
  void CheckLength(const Grid& grid, bool partial) const;
  // Reads exactly `count` bytes at `offset`; raises a Failure otherwise.
  void ReadAt(std::uint64_t offset, std::uint8_t* bytes, std::size_t count) const;

  std::string path_;
  int handle_ = -1;
  std::uint64_t length_ = 0;
  mutable std::vector<std::uint8_t> records_;  // the records of one row or one chunk
};

}  // namespace png_tool
