// The time left, from the pace of the work done lately: the units done in
// the last few seconds over the time they took. A change of pace (the
// slow rows in the middle of a picture) shows within seconds, and a
// steady pace gives a time left that falls as the clock runs.
#include "progress/progress.h"

namespace progress {

void TimeLeft::Start(std::uint64_t total, std::int64_t now) {
  *this = TimeLeft{};
  total_ = total;
  samples_[0] = {0, now};
  next_ = 1;
}

std::int64_t TimeLeft::Record(std::uint64_t done, std::int64_t now) {
  samples_[next_ % kSamples] = {done, now};
  ++next_;
  const std::int64_t estimate = Estimate();
  if (estimate <= 0 || shown_ < 0 || estimate <= shown_ ||
      static_cast<double>(estimate) >
          static_cast<double>(shown_) * (1 + kSlowerBy) + kSlowerByAtLeast) {
    shown_ = estimate;
  }
  return shown_;
}

std::int64_t TimeLeft::Estimate() const {
  const Sample& latest = samples_[(next_ - 1) % kSamples];
  if (latest.done >= total_) return 0;
  // The oldest sample kept that lies within the window, else the one just
  // outside it: the pace over the last kWindow milliseconds or a little more.
  const std::size_t kept = next_ < kSamples ? next_ : kSamples;
  const Sample* from = &latest;
  for (std::size_t back = 1; back < kept; ++back) {
    from = &samples_[(next_ - 1 - back) % kSamples];
    if (latest.at - from->at >= kWindow) break;
  }
  const std::uint64_t units = latest.done - from->done;
  const std::int64_t taken = latest.at - from->at;
  if (units == 0 || taken < kLeastMeasured) return -1;
  return static_cast<std::int64_t>(static_cast<double>(total_ - latest.done) *
                                   static_cast<double>(taken) / static_cast<double>(units));
}

}  // namespace progress
