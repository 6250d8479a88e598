/*
 * Puts a grid into words and decides whether it can be drawn, giving the reason when it cannot.
 */
#include "png/grid.h"

#include "png/result_file.h"

namespace png_tool {

std::string Describe(const Grid& grid) {
  return std::to_string(grid.nx) + " by " + std::to_string(grid.ny);
}

std::optional<std::string> GridProblem(const Grid& grid) {
  if (grid.nx <= 0 || grid.ny <= 0) return "a grid of " + Describe(grid) + " has no points";
  if (grid.nx > kLargestSide || grid.ny > kLargestSide) {
    return "a grid of " + Describe(grid) + " is too large for a picture (at most " +
           std::to_string(kLargestSide) + " a side)";
  }
  // Both sides are bounded by now, so the product fits in 64 bits. 640 by 480 gives 307200 points,
  // 9600 records.
  if (grid.Points() % kValuesPerRecord != 0) {
    return "a grid of " + Describe(grid) + " has " + std::to_string(grid.Points()) +
           " points, not a multiple of " + std::to_string(kValuesPerRecord);
  }
  return std::nullopt;
}

}  // namespace png_tool
