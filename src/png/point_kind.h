// What a result value says about its point.
//
//   1..32767     the point escaped in that pass
//   -1..-NST     the point stayed bounded; minus its step class
//   0            bounded, with NST 0 (no step classes)
//   -NST (low 16 bits) when NST < 0: bounded, with no step classes; this
//                value is positive and looks like an escape pass, so it
//                can be told apart only when NST is known
//
// Without NST a 0 is still taken as bounded without a class, and every
// positive value as an escape.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace png_tool {

enum class PointKind { Escaped, Classified, Unclassified };

PointKind KindOf(std::int16_t value, std::optional<std::int32_t> nst);

// The counts of a whole result, gathered record by record.
struct Census {
  std::optional<std::int32_t> nst;
  std::uint64_t escaped = 0;
  std::uint64_t bounded = 0;
  std::int32_t smallest_pass = 0;  // 0 when no point escaped
  std::int32_t largest_pass = 0;   // 0 when no point escaped
  std::int32_t largest_class = 0;  // 0 when no point has a class
  // The escaped points of each pass, 1 to 32767.
  std::vector<std::uint64_t> pass_counts = std::vector<std::uint64_t>(32768);

  void Count(std::span<const std::int16_t> values);
};

}  // namespace png_tool
