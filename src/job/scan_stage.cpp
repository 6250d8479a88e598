// The job's scan stage: the scan summary prepared from the parameters, the
// job's globals turned into a scan request, and the scan's finished values
// handed to the result blocks and folded into the summary.
#include "job/job.h"
#include "scan/scan.h"

namespace job {

ScanSummary Scan;

void PrepareScan() {
  const JobParameters& p = Parameters;
  Scan.DX = GridSpacing(p.XMIN, p.XMAX, p.NX);
  Scan.DY = GridSpacing(p.YMIN, p.YMAX, p.NY);
  Scan.MAXR = 0.0f;
  Scan.MINR = p.RMAX;
}

void FoldBounds(float minr, float maxr) {
  if (maxr > Scan.MAXR) Scan.MAXR = maxr;
  if (minr < Scan.MINR) Scan.MINR = minr;
}

ScanRequest JobScanRequest() {
  const JobParameters& p = Parameters;
  return {.nx = p.NX, .ny = p.NY, .passes = PassCount(p.MAX), .rmax = p.RMAX,
          .xmin = p.XMIN, .ymin = p.YMIN, .dx = Scan.DX, .dy = Scan.DY, .r_before = Scan.R};
}

namespace {

// A stretch of finished values to the summary: R is the run's R from then
// on.
void FoldStretch(const ValueStretch& stretch) {
  FoldBounds(stretch.minr, stretch.maxr);
  Scan.R = stretch.r;
}

// A stretch to the record batch; an empty one gives the batch a moment to
// send what it holds.
void HandStretchToBatch(const ValueStretch& stretch) {
  if (stretch.count == 0) {
    PutValues(nullptr, 0);
    return;
  }
  Scan.R = stretch.r;
  PutStretch(stretch.values, stretch.count, stretch.minr, stretch.maxr);
}

// A record's stretch to the result blocks, one write per record.
void HandStretchToBlocks(const ValueStretch& stretch) {
  for (std::size_t k = 0; k < stretch.count; ++k) PutValue(stretch.values[k]);
  FoldStretch(stretch);
  KeepCheckpoint(stretch.values, stretch.count);
}

}  // namespace

void ScanGrid() {
  const ScanRequest request = JobScanRequest();
  const std::int64_t begin = ScanBegin();
  const std::int64_t end = PointCount(request);
  const int threads =
      ThreadsWorthStarting(end - begin, request.passes, ThreadsFromEnvironment());
  const ScanStats stats = ScanValues(request, begin, end, STEPS,
                                     {.threads = threads, .lanes = true}, HandStretchToBatch);
  if (stats.lacked_memory) FailForResultMemory();
}

void ScanGridLiteral() {
  ScanLiteralValues(JobScanRequest(), ScanBegin(), STEPS, HandStretchToBlocks);
}

}  // namespace job
