#include "png/colour_table.h"

#include <algorithm>
#include <cmath>

namespace png_tool {

namespace {

// Where `pass` lies on the ramp, from 0 at the smallest pass in the file
// to 1 at the largest; `below` is the number of escaped points with a
// smaller pass.
double RampPosition(std::int32_t pass, std::uint64_t below, const Census& census, Scale scale) {
  const std::int32_t smallest = std::max(census.smallest_pass, 1);
  const std::int32_t largest = census.largest_pass;
  if (largest <= smallest) return 0.0;
  const double t = [&] {
    switch (scale) {
      case Scale::Linear: return static_cast<double>(pass - smallest) / (largest - smallest);
      case Scale::Histogram: {
        // Of the points below the largest pass, the share below this one.
        const std::uint64_t spread = census.escaped - census.pass_counts[largest];
        return spread == 0 ? 0.0 : static_cast<double>(below) / static_cast<double>(spread);
      }
      case Scale::Logarithmic: break;
    }
    return std::log(static_cast<double>(pass - smallest + 1)) /
           std::log(static_cast<double>(largest - smallest + 1));
  }();
  return std::clamp(t, 0.0, 1.0);
}

}  // namespace

std::vector<double> RampPositions(const Census& census, Scale scale) {
  std::vector<double> positions(census.pass_counts.size());
  std::uint64_t below = 0;  // escaped points with a pass below `pass`
  for (std::int32_t pass = 1; pass <= INT16_MAX; ++pass) {
    positions[static_cast<std::size_t>(pass)] = RampPosition(pass, below, census, scale);
    below += census.pass_counts[static_cast<std::size_t>(pass)];
  }
  return positions;
}

ColourTable::ColourTable(const Palette& palette, Scale scale, const Census& census) {
  const std::int32_t classes =
      census.nst && *census.nst > 0 ? *census.nst : census.largest_class;
  const std::vector<double> positions = RampPositions(census, scale);
  for (std::int32_t v = INT16_MIN; v <= INT16_MAX; ++v) {
    const auto value = static_cast<std::int16_t>(v);
    Rgb colour = kUnclassifiedColour;
    switch (KindOf(value, census.nst)) {
      case PointKind::Escaped:
        colour = RampColour(palette, positions[static_cast<std::size_t>(v)]);
        break;
      case PointKind::Classified:
        colour = ClassShade(-v, classes);
        break;
      case PointKind::Unclassified:
        break;
    }
    colours_[static_cast<std::uint16_t>(value)] = colour;
  }
}

}  // namespace png_tool
