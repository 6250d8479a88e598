/*
 * Sorts result values into escaped points and bounded points with or without a step class, and
 * tallies them. Count passes each value through KindOf with the census's own nst, so nst must be
 * set before the first call. The tallies add up over calls.
 */
#include "png/point_kind.h"

#include <algorithm>

namespace png_tool {

PointKind KindOf(std::int16_t value, std::optional<std::int32_t> nst) {
  if (nst && *nst <= 0) {
    // The job stores minus NST, cut to 16 bits, for every bounded point.
    const auto unclassified = static_cast<std::int16_t>(
        static_cast<std::uint16_t>(0u - static_cast<std::uint32_t>(*nst)));
    // With NST -5 the stored value is 5, which the sign test below would take for an escape in
    // pass 5.
    if (value == unclassified) return PointKind::Unclassified;
  }
  if (value == 0) return PointKind::Unclassified;
  return value < 0 ? PointKind::Classified : PointKind::Escaped;
}

void Census::Count(std::span<const std::int16_t> values) {
  for (std::int16_t value : values) {
    switch (KindOf(value, nst)) {
      case PointKind::Escaped:
        ++escaped;
        ++pass_counts[static_cast<std::size_t>(value)];
        if (smallest_pass == 0 || value < smallest_pass) smallest_pass = value;
        largest_pass = std::max<std::int32_t>(largest_pass, value);
        break;
      case PointKind::Classified:
        ++bounded;
        largest_class = std::max<std::int32_t>(largest_class, -value);
        break;
      case PointKind::Unclassified:
        ++bounded;
        break;
    }
  }
}

}  // namespace png_tool
