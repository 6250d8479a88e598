// The progress of a long run, on a terminal and nowhere else: one line at
// the cursor of standard error (the share done, the time taken, the time
// left), shown at most four times a second, first after a quarter of a
// second, and erased before anything else is written to the standard
// streams. When standard error is not a terminal nothing is ever written.
#pragma once

#include <cstddef>
#include <cstdint>

namespace progress {

// The state of the one progress of the process.
struct Meter {
  bool active = false;
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  std::uint64_t next_look = 0;  // `done` at which the clock is looked at again
};
extern Meter meter;

// Starts a progress of `total` units. `column` is where the cursor stands
// on its line when standard output is the same terminal (the length of a
// console line that still waits for its line end); otherwise the line
// starts where the cursor is. Nothing starts when standard error is not a
// terminal, or for a total of 0.
void Begin(std::uint64_t total, int column);

// `units` more are done.
void Look();
inline void Advance(std::uint64_t units = 1) {
  if (!meter.active) return;
  meter.done += units;
  if (meter.done >= meter.next_look) Look();
}

// Erases the line, if shown, and ends the progress.
void End();

// Erases the line, if shown; async-signal-safe, for a signal handler that
// ends the process.
void Erase();

// The time left from the pace of the work lately: samples of the units
// done and the clock, the pace taken over the last kWindow milliseconds.
// The time left it gives does not grow for the small changes of pace that
// uneven work brings (less than kSlowerBy, and a second), only for a real
// slowdown. Pure arithmetic on the times it is given, so any clock will do.
class TimeLeft {
 public:
  // The pace is measured over this much of the latest work: long enough
  // to even out the rows, short enough to follow a change of pace.
  static constexpr std::int64_t kWindow = 4000;
  // Samples kept: the window at the pace of the line's shows (four a
  // second), and some to spare.
  static constexpr std::size_t kSamples = 32;
  // A time left that grows by less than this share (and a second more) is
  // taken for the unevenness of the work, not a new pace.
  static constexpr double kSlowerBy = 0.1;
  static constexpr std::int64_t kSlowerByAtLeast = 1000;
  // No time left is given before the pace was measured over this long: the
  // first fraction of a second says little about the rest.
  static constexpr std::int64_t kLeastMeasured = 1000;

  void Start(std::uint64_t total, std::int64_t now);
  // The milliseconds left after `done` units at `now`: 0 at the total, -1
  // while no pace is known.
  std::int64_t Record(std::uint64_t done, std::int64_t now);

 private:
  struct Sample {
    std::uint64_t done = 0;
    std::int64_t at = 0;
  };
  std::int64_t Estimate() const;

  std::uint64_t total_ = 0;
  Sample samples_[kSamples];
  std::size_t next_ = 0;
  std::int64_t shown_ = -1;
};

// The line for `done` of `total` after `elapsed` milliseconds with `left`
// milliseconds left (negative: not known yet), in exactly LineWidth(full)
// columns: "  42%  0:01:23 elapsed  0:02:10 left", or with `full` false
// only "  42%". The time left is rounded up to whole seconds and is never
// 0:00:00 before `done` reaches `total`.
int LineWidth(bool full);
void FormatLine(std::uint64_t done, std::uint64_t total, std::int64_t elapsed,
                std::int64_t left, bool full, char* out);

}  // namespace progress
