// The grid of a result: NX columns by NY rows, NX*NY a multiple of 32.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace png_tool {

struct Grid {
  std::int64_t nx = 0;
  std::int64_t ny = 0;
  std::int64_t Points() const { return nx * ny; }
};

// The largest side of a picture (a PNG dimension is below 2^31).
constexpr std::int64_t kLargestSide = 0x7fffffff;

// "NX by NY", for messages.
std::string Describe(const Grid& grid);

// Why a grid cannot be drawn (a side of 0, a side too large, NX*NY not a
// multiple of 32), or nothing when it can.
std::optional<std::string> GridProblem(const Grid& grid);

}  // namespace png_tool
