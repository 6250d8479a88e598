// The escape-time scan: z = z^2 + c from z = c for every grid point.
//
// Every operation works in the 80-bit extended format (long double: 64-bit
// significand, round to nearest even, all exceptions masked) and a value is
// rounded to 32 bits only where it is stored into one of the scan's
// variables. The squares of a pass are kept unrounded where they are used
// again; comparisons are ordered, so a not-a-number compares false.
#include <limits>

#include "job/job.h"
#include "scan/scan.h"

namespace job {

ScanSummary Scan;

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

bool IteratePass(float& zx, float& zy, float cx, float cy, float rmax, float& r) {
  const Extended x2e = Extended(zx) * Extended(zx);
  const float x2 = static_cast<float>(x2e);
  const Extended y2e = Extended(zy) * Extended(zy);
  const float new_zy = static_cast<float>(Extended(zx) * 2.0L * Extended(zy) + Extended(cy));
  const float new_zx = static_cast<float>((x2e - y2e) + Extended(cx));
  const Extended rt = y2e + Extended(x2);
  r = static_cast<float>(rt);
  if (rt > Extended(rmax)) return true;
  zx = new_zx;
  zy = new_zy;
  return false;
}

std::int16_t IteratePoint(float cx, float cy, std::int32_t passes, float rmax, float& r) {
  float zx = cx;
  float zy = cy;
  for (std::int32_t iter = 1; iter <= passes; ++iter) {
    if (IteratePass(zx, zy, cx, cy, rmax, r)) return static_cast<std::int16_t>(iter);
  }
  return 0;
}

namespace {

// Minus the step class of a bounded point's R, in 16 bits: K is the first
// threshold from 1 to NST - 1 that R exceeds, else NST.
std::int16_t MinusStepClass(float r, const StepTable& steps) {
  std::int32_t k = steps.NST;
  for (std::int32_t i = 1; i < steps.NST; ++i) {
    if (r > steps.Threshold(i)) {
      k = i;
      break;
    }
  }
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(0u - static_cast<std::uint32_t>(k)));
}

}  // namespace

std::int16_t ClassifyBounded(float r, const StepTable& steps, ScanSummary& summary) {
  if (r > summary.MAXR) summary.MAXR = r;
  if (r < summary.MINR) summary.MINR = r;
  return MinusStepClass(r, steps);
}

void FinishValues(const PointOutcome* outcomes, std::size_t count, const StepTable& steps,
                  std::int16_t* values, float& minr, float& maxr) {
  float low = std::numeric_limits<float>::infinity();
  float high = -std::numeric_limits<float>::infinity();
  for (std::size_t k = 0; k < count; ++k) {
    const PointOutcome& o = outcomes[k];
    if (o.pass != 0) {
      values[k] = o.pass;
      continue;
    }
    if (o.r > high) high = o.r;
    if (o.r < low) low = o.r;
    values[k] = MinusStepClass(o.r, steps);
  }
  minr = low;
  maxr = high;
}

void FoldBounds(float minr, float maxr) {
  if (maxr > Scan.MAXR) Scan.MAXR = maxr;
  if (minr < Scan.MINR) Scan.MINR = minr;
}

void PrepareScan() {
  const JobParameters& p = Parameters;
  Scan.DX = GridSpacing(p.XMIN, p.XMAX, p.NX);
  Scan.DY = GridSpacing(p.YMIN, p.YMAX, p.NY);
  Scan.MAXR = 0.0f;
  Scan.MINR = p.RMAX;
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

std::vector<float> ColumnTable(const ScanRequest& request) {
  std::vector<float> columns;
  if (request.nx <= 0 || request.nx > kColumnTable) return columns;
  columns.resize(static_cast<std::size_t>(request.nx));
  for (std::int32_t j = 0; j < request.nx; ++j) {
    columns[static_cast<std::size_t>(j)] = GridPosition(j, request.dx, request.xmin);
  }
  return columns;
}

void ScanLiteral(const ScanRequest& request, const OutcomeSink& sink) {
  PointOutcome record[NV];
  std::size_t fill = 0;
  float r = request.r_before;
  for (std::int32_t i = 0; i < request.ny; ++i) {
    const float y = GridPosition(i, request.dy, request.ymin);
    for (std::int32_t j = 0; j < request.nx; ++j) {
      const float x = GridPosition(j, request.dx, request.xmin);
      const std::int16_t pass = IteratePoint(x, y, request.passes, request.rmax, r);
      record[fill++] = {pass, r};
      if (fill == NV) {
        sink(record, fill);
        fill = 0;
      }
    }
  }
  if (fill > 0) sink(record, fill);
}

ScanRequest JobScanRequest() {
  const JobParameters& p = Parameters;
  return {.nx = p.NX, .ny = p.NY, .passes = PassCount(p.MAX), .rmax = p.RMAX,
          .xmin = p.XMIN, .ymin = p.YMIN, .dx = Scan.DX, .dy = Scan.DY, .r_before = Scan.R};
}

namespace {

// Each outcome, in scan order, becomes the job's value: R is the run's R
// from then on, and a bounded point gets its step class.
void HandToBlocks(const PointOutcome* outcomes, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    Scan.R = outcomes[k].r;
    std::int16_t value = outcomes[k].pass;
    if (value == 0) value = ClassifyBounded(Scan.R, STEPS, Scan);
    PutValue(value);
  }
}

// A stretch of finished values to the result blocks and the summary; an
// empty one gives the blocks a moment to send what they hold.
void HandStretchToBlocks(const ValueStretch& stretch) {
  PutValues(stretch.values, stretch.count);
  if (stretch.count == 0) return;
  FoldBounds(stretch.minr, stretch.maxr);
  Scan.R = stretch.r;
}

}  // namespace

void ScanGrid() {
  const ScanRequest request = JobScanRequest();
  const int threads =
      ThreadsWorthStarting(PointCount(request), request.passes, ThreadsFromEnvironment());
  ScanFastValues(request, STEPS, {.threads = threads, .lanes = true}, HandStretchToBlocks);
}

void ScanGridLiteral() { ScanLiteral(JobScanRequest(), HandToBlocks); }

}  // namespace job
