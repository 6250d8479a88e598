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
  std::string picture_path = "PLAVEN.PNG";
  std::optional<Grid> size;          // --size NXxNY, else from PLAVEN.INP
  std::optional<std::int32_t> nst;   // --nst N, else from PLAVEN.INP
  const Palette* palette = &DefaultPalette();
  Scale scale = Scale::Logarithmic;
  bool partial = false;              // --partial: draw a result file with fewer records
  bool help = false;
};

// Raises a UsageFailure for an unknown option, a missing or malformed
// value, or a second result file.
Options ParseOptions(const std::vector<std::string>& arguments);

std::string UsageText();

}  // namespace png_tool
