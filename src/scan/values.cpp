// From a point's outcome to the job's value: the pass of its escape, or
// for a bounded point minus its step class, with the stretch's MINR and
// MAXR candidates.
#include <limits>

#include "scan/scan.h"
#include "scan/scan_internal.h"

namespace job {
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

}  // namespace job
