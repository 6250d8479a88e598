// The colour of every possible result value, worked out once per picture
// from the palette, the ramp scale and the census of the file.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "png/palette.h"
#include "png/point_kind.h"

namespace png_tool {

// How the pass count is spread over the ramp, from the smallest pass in
// the file to the largest: by its logarithm (fast and slow escapes both
// keep their detail), in proportion, or by the share of escaped points
// with a smaller pass (each band of the ramp covers an equal area of the
// picture, whatever the passes of a zoom). The histogram is the default:
// it is the one that shows a whole palette on every picture.
enum class Scale { Logarithmic, Linear, Histogram };

// The place on the ramp, 0 to 1, of each pass from 1 to 32767 (index 0
// unused) for the escaped points of `census`.
std::vector<double> RampPositions(const Census& census, Scale scale);

class ColourTable {
 public:
  // Bounded points are shaded over NST classes when NST is known and
  // positive, else over the classes found in the file.
  ColourTable(const Palette& palette, Scale scale, const Census& census);

  Rgb operator[](std::int16_t value) const {
    return colours_[static_cast<std::uint16_t>(value)];
  }

 private:
  std::array<Rgb, 65536> colours_;
};

}  // namespace png_tool
