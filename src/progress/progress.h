// The progress of a long run, on a terminal and nowhere else: one line at
// the cursor of standard error (the share done, the time taken, the time
// left), shown at most four times a second, first after a quarter of a
// second, and erased before anything else is written to the standard
// streams. When standard error is not a terminal nothing is ever written.
#pragma once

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

// The line for `done` of `total` after `elapsed` milliseconds, in exactly
// LineWidth(full) columns: "  42%  0:01:23 elapsed  0:02:10 left", or
// with `full` false only "  42%".
int LineWidth(bool full);
void FormatLine(std::uint64_t done, std::uint64_t total, std::int64_t elapsed, bool full,
                char* out);

}  // namespace progress
