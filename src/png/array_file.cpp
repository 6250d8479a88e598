/*
 * Writes a result's values as an array file. ArrayHeader builds the header text, then
 * WriteArrayFile sends the rows one at a time, row 0 first, to a new file that is put in place
 * only after it has been closed. Values beyond the records present are filled with kMissingValue.
 */
#include "png/array_file.h"

#include <cstdio>
#include <vector>

#include "png/failure.h"
#include "progress/progress.h"
#include "replace/replace.h"

namespace png_tool {
namespace {

// The magic string, then format version 1.0.
constexpr char kMagic[] = "\x93NUMPY\x01\x00";
// Kept as a count because the version ends in a zero byte: a string built from the bare pointer
// would stop one byte short.
constexpr std::size_t kMagicBytes = 8;
// The magic, the version and the two-byte header length.
constexpr std::size_t kPreambleBytes = kMagicBytes + 2;
// The whole header is a multiple of this, so the data start aligned.
constexpr std::size_t kHeaderAlignment = 64;

}  // namespace

std::string ArrayHeader(const Grid& grid) {
  std::string description = "{'descr': '<i2', 'fortran_order': False, 'shape': (" +
                            std::to_string(grid.ny) + ", " + std::to_string(grid.nx) + "), }";
  // Rounds up to a multiple of 64 with the line feed counted. For 640 by 480 the description has
  // 63 characters, so 10 + 63 + 1 = 74 becomes 128; it is padded to 117, and the line feed makes
  // 118.
  const std::size_t padded =
      (kPreambleBytes + description.size() + 1 + kHeaderAlignment - 1) / kHeaderAlignment *
      kHeaderAlignment;
  description.resize(padded - kPreambleBytes - 1, ' ');
  description += '\n';
  std::string header(kMagic, kMagicBytes);
  header += static_cast<char>(description.size() & 0xff);
  header += static_cast<char>(description.size() >> 8);
  return header + description;
}

void WriteArrayFile(const std::string& path, const ResultFile& result, const Grid& grid,
                    std::uint64_t records) {
  try {
    replace::NewFile file(replace::FindTarget(path, path, "an array"));
    const std::string header = ArrayHeader(grid);
    file.Write(header.data(), header.size());
    std::vector<std::int16_t> values;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(grid.nx) * 2);
    for (std::int64_t row = 0; row < grid.ny; ++row) {
      const std::size_t present =
          result.ReadRow(grid, static_cast<std::uint64_t>(row), records, values);
      // The buffer has room for nx values, so ReadRow must not leave more than that in values.
      for (std::size_t column = 0; column < values.size(); ++column) {
        const auto value =
            static_cast<std::uint16_t>(column < present ? values[column] : kMissingValue);
        bytes[2 * column] = static_cast<std::uint8_t>(value & 0xff);
        bytes[2 * column + 1] = static_cast<std::uint8_t>(value >> 8);
      }
      file.Write(bytes.data(), bytes.size());
      progress::Advance(static_cast<std::uint64_t>(grid.nx));
    }
    file.Close();
    replace::NewFile* const placed[] = {&file};
    for (const std::string& left : replace::PutInPlace(placed)) {
      std::fprintf(stderr, "plaven-png: warning: cannot remove %s\n", left.c_str());
    }
  } catch (const replace::ReplaceError& error) {
    throw Failure(path + ": cannot write the array: " + error.reason());
  }
}

}  // namespace png_tool
