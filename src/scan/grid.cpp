// The grid of a request: its spacing and pass count as the preparation
// forms them, its points in scan order, and the column table.
#include <new>

#include "scan/scan.h"
#include "scan/scan_internal.h"

namespace job {

using Extended = long double;

float GridSpacing(float low, float high, std::int32_t count) {
  // count - 1 in 32-bit two's complement, as the integer unit forms it.
  const std::int32_t steps =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(count) - 1u);
  return static_cast<float>((Extended(high) - Extended(low)) / Extended(steps));
}

std::int32_t PassCount(std::int32_t max) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(max)));
}

std::int64_t PointCount(const ScanRequest& request) {
  if (request.nx <= 0 || request.ny <= 0) return 0;
  return std::int64_t{request.nx} * std::int64_t{request.ny};
}

GridPoint PointAt(const ScanRequest& request, std::int64_t index) {
  const auto row = static_cast<std::int32_t>(index / request.nx);
  const auto column = static_cast<std::int32_t>(index % request.nx);
  return {GridPosition(column, request.dx, request.xmin),
          GridPosition(row, request.dy, request.ymin)};
}

std::unique_ptr<float[]> ColumnTable(const ScanRequest& request) {
  if (request.nx <= 0 || request.nx > kColumnTable) return nullptr;
  std::unique_ptr<float[]> columns(new (std::nothrow) float[static_cast<std::size_t>(request.nx)]);
  if (!columns) return nullptr;
  for (std::int32_t j = 0; j < request.nx; ++j) {
    columns[static_cast<std::size_t>(j)] = GridPosition(j, request.dx, request.xmin);
  }
  return columns;
}

}  // namespace job
