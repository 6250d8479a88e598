// The median of the last few durations of a kind (answers' waits, chunks'
// round trips, a slot's pace): neighbouring chunks take alike, and the
// median passes over the odd one a busy machine or a queue on the link
// makes.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <optional>

namespace ranks {

template <std::size_t Kept>
class RecentTimes {
 public:
  using Duration = std::chrono::steady_clock::duration;

  void Add(Duration time) { times_[taken_++ % Kept] = time; }
  // The median of the last Kept added, or none before the first.
  std::optional<Duration> Median() const {
    const std::size_t kept = std::min(taken_, Kept);
    if (kept == 0) return std::nullopt;
    std::array<Duration, Kept> sorted = times_;
    std::nth_element(sorted.begin(), sorted.begin() + kept / 2, sorted.begin() + kept);
    return sorted[kept / 2];
  }

 private:
  std::array<Duration, Kept> times_{};
  std::size_t taken_ = 0;
};

}  // namespace ranks
