#include "png/colour_table.h"

#include <cmath>

namespace png_tool {

namespace {

// Where pass `pass` of 1..largest lies on the ramp.
double RampPosition(std::int32_t pass, std::int32_t largest, Scale scale) {
  if (largest <= 1) return 0.0;
  if (scale == Scale::Linear) return static_cast<double>(pass - 1) / (largest - 1);
  return std::log(static_cast<double>(pass)) / std::log(static_cast<double>(largest));
}

}  // namespace

ColourTable::ColourTable(const Palette& palette, Scale scale, const Census& census) {
  const std::int32_t classes =
      census.nst && *census.nst > 0 ? *census.nst : census.largest_class;
  for (std::int32_t v = INT16_MIN; v <= INT16_MAX; ++v) {
    const auto value = static_cast<std::int16_t>(v);
    Rgb colour = kUnclassifiedColour;
    switch (KindOf(value, census.nst)) {
      case PointKind::Escaped:
        colour = RampColour(palette, RampPosition(value, census.largest_pass, scale));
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
