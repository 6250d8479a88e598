// The literal scan: the grid's points one after another, row by row, each
// with IteratePoint, R carried from point to point as the run carries it.
#include "scan/scan.h"
#include "scan/scan_internal.h"

namespace job {

void ScanLiteral(const ScanRequest& request, const OutcomeSink& sink, std::int64_t begin) {
  PointOutcome record[NV];
  std::size_t fill = 0;
  // Declared outside both loops because IteratePoint leaves it untouched when passes is below 1;
  // every point then reports r_before.
  float r = request.r_before;
  // The test on nx avoids a division by zero. With nx = 30, begin = 64 gives row 2, and the column
  // below starts at 64 - 60 = 4.
  const auto first_row = static_cast<std::int32_t>(request.nx > 0 ? begin / request.nx : 0);
  for (std::int32_t i = first_row; i < request.ny; ++i) {
    const float y = GridPosition(i, request.dy, request.ymin);
    const auto first_column =
        static_cast<std::int32_t>(i == first_row ? begin - std::int64_t{i} * request.nx : 0);
    for (std::int32_t j = first_column; j < request.nx; ++j) {
      const float x = GridPosition(j, request.dx, request.xmin);
      const std::int16_t pass = IteratePoint(x, y, request.passes, request.rmax, r);
      record[fill++] = {pass, r};
      // Counted across row ends, so a record may span two rows.
      if (fill == NV) {
        sink(record, fill);
        fill = 0;
      }
    }
  }
  if (fill > 0) sink(record, fill);
}

void ScanLiteralValues(const ScanRequest& request, std::int64_t begin, const StepTable& steps,
                       const ValueSink& sink) {
  ScanLiteral(
      request,
      [&](const PointOutcome* outcomes, std::size_t count) {
        std::int16_t values[NV];
        // Reading outcomes[count - 1] needs a non-empty batch, which ScanLiteral ensures. The
        // stretch points into this call's stack, so it is valid only until the sink returns.
        ValueStretch stretch{values, count, 0.0f, 0.0f, outcomes[count - 1].r};
        FinishValues(outcomes, count, steps, values, stretch.minr, stretch.maxr);
        sink(stretch);
      },
      begin);
}

}  // namespace job
