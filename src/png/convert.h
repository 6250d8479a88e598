// The conversion of one result file into one picture.
#pragma once

#include <string>

#include "png/grid.h"
#include "png/options.h"
#include "png/point_kind.h"

namespace png_tool {

struct Conversion {
  Grid grid;
  Census census;
  std::uint64_t records = 0;           // the records drawn
  std::uint64_t expected_records = 0;  // the records of the whole grid
};

// Finds the grid size and NST, checks the whole result file, then writes
// the picture from the top row (grid row NY-1) down, with the run's values
// in its text chunks, and the array file when one is asked for. Raises a
// Failure; a file not yet written whole is then left as it was.
Conversion Convert(const Options& options);

// The line printed for a finished picture.
std::string SummaryLine(const Options& options, const Conversion& conversion);

}  // namespace png_tool
