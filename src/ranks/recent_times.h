// What the last few chunks took. The median of the last few durations of
// a kind (answers' waits, chunks' round trips): neighbouring chunks take
// alike, and the median passes over the odd one a busy machine or a queue
// on the link makes. And a slot's time for a chunk of a given size.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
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

// A slot's time for a chunk, fitted to the last Kept chunks it computed: a
// part for each point, and a fixed part (the chunk's threads start and end)
// that the small chunks towards the end of a grid are mostly made of. No
// chunk is taken to be shorter than the shortest of them: the large chunks
// alone cannot tell the fixed part, and a time too short would leave rank
// 0 alone with more than it can do at the end.
template <std::size_t Kept>
class ChunkTimes {
 public:
  using Duration = std::chrono::steady_clock::duration;

  void Add(std::int64_t points, Duration time) {
    samples_[taken_++ % Kept] = {static_cast<double>(points), static_cast<double>(time.count())};
    Fit();
  }
  // The time of a chunk of `points`, or none before the first chunk.
  std::optional<Duration> Of(std::int64_t points) const {
    if (taken_ == 0) return std::nullopt;
    return Duration(static_cast<Duration::rep>(
        std::max(shortest_, fixed_ + per_point_ * static_cast<double>(points))));
  }

 private:
  struct Sample {
    double points = 0;
    double time = 0;
  };
  // The least squares line through the samples kept; where it does not
  // hold (chunks all of a size, or a part below zero), time in proportion
  // to the points.
  void Fit() {
    const std::size_t kept = std::min(taken_, Kept);
    double n = 0, p = 0, t = 0, pp = 0, pt = 0;
    shortest_ = samples_[0].time;
    for (std::size_t k = 0; k < kept; ++k) {
      shortest_ = std::min(shortest_, samples_[k].time);
      n += 1;
      p += samples_[k].points;
      t += samples_[k].time;
      pp += samples_[k].points * samples_[k].points;
      pt += samples_[k].points * samples_[k].time;
    }
    const double spread = n * pp - p * p;
    per_point_ = spread > 0 ? (n * pt - p * t) / spread : -1;
    fixed_ = (t - per_point_ * p) / n;
    if (per_point_ < 0 || fixed_ < 0) {
      per_point_ = p > 0 ? t / p : 0;
      fixed_ = 0;
    }
  }

  std::array<Sample, Kept> samples_{};
  std::size_t taken_ = 0;
  double shortest_ = 0;   // nanoseconds, the shortest chunk kept
  double fixed_ = 0;      // nanoseconds a chunk
  double per_point_ = 0;  // nanoseconds a point
};

}  // namespace ranks
