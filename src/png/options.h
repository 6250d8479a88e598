// The command line of plaven-png.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "png/colour_table.h"
#include "png/grid.h"
#include "png/palette.h"

namespace png_tool {

struct Options {
  std::string result_path = "PLAVEN.BIN";
  // -o PICTURE; without it the picture is named after the result file and
  // put beside it, unless only --npy is asked for: then there is none.
  std::optional<std::string> picture_path;
  std::optional<std::string> npy_path;  // --npy FILE: the values as a NumPy array
  std::optional<Grid> size;          // --size NXxNY, else from PLAVEN.INP
  std::optional<std::int32_t> nst;   // --nst N, else from PLAVEN.INP
  Palette palette = DefaultPalette();
  Scale scale = Scale::Histogram;
  bool partial = false;              // --partial: draw a result file with fewer records
  bool help = false;
  bool version = false;
};

// Raises a UsageFailure for an unknown option, a missing or malformed
// value, or a second result file; and a Failure for a palette file that
// cannot be read. A value follows its option after a blank or an "=".
Options ParseOptions(const std::vector<std::string>& arguments);

// The picture named after a result file, beside it: out.bin -> out.png,
// PLAVEN.BIN -> PLAVEN.PNG (an upper-case extension gives an upper-case
// one), run -> run.png.
std::string PictureBeside(const std::string& result_path);

std::string UsageText();

}  // namespace png_tool
