// The values of a result as a NumPy array file (.npy, format 1.0): 16-bit
// little-endian signed integers, shape (NY, NX), in C order, so that row 0
// (YMIN) comes first and array[row][column] is the value of that point.
// The values mean what they mean in the result file (see point_kind.h);
// points whose record a partial result lacks hold kMissingValue.
#pragma once

#include <cstdint>
#include <string>

#include "png/grid.h"
#include "png/result_file.h"

namespace png_tool {

// No run gives it unless its NST is above 32767.
constexpr std::int16_t kMissingValue = INT16_MIN;

// The header of the array: the magic string, the version, the header
// length and the description of the data, padded to a multiple of 64
// bytes with a line feed at its end.
std::string ArrayHeader(const Grid& grid);

// Writes the first `records` records' values of `result` (the rest as
// kMissingValue) to `path`, replacing a regular file whole, as the picture
// is replaced; raises a Failure.
void WriteArrayFile(const std::string& path, const ResultFile& result, const Grid& grid,
                    std::uint64_t records);

}  // namespace png_tool
