// When the progress line is shown: the clock is looked at only every so
// many units, a number that doubles while looks come too close together and
// halves while they come too far apart, so that a run of tiny units pays
// for the clock only a few hundred times a second.
#include <algorithm>

#include "host/host.h"
#include "progress/progress.h"

namespace progress {

Meter meter;

namespace {

constexpr std::int64_t kFirstShow = 250;     // ms after Begin
constexpr std::int64_t kBetweenShows = 250;  // ms
constexpr std::int64_t kLookAtLeast = 5;     // ms between looks, at least
constexpr std::int64_t kLookAtMost = 40;     // and at most
constexpr int kAssumedColumns = 80;

struct Timing {
  std::int64_t start = 0;
  std::int64_t last_look = 0;
  std::int64_t next_show = 0;
  std::uint64_t stride = 1;
  bool full = true;
  TimeLeft left;
} timing;

}  // namespace

void Begin(std::uint64_t total, int column) {
  meter = Meter{};
  if (total == 0 || !host::IsTerminal(host::kStandardError)) return;
  int columns = host::TerminalColumns(host::kStandardError);
  if (columns <= 0) columns = kAssumedColumns;
  if (!host::SameTerminal(host::kStandardOutput, host::kStandardError)) column = 0;
  // The line never reaches the last column, where a terminal may wrap.
  const int room = columns - column - 1;
  if (room < LineWidth(false)) return;
  timing = Timing{};
  timing.full = room >= LineWidth(true);
  timing.start = timing.last_look = host::MonotonicMilliseconds();
  timing.next_show = timing.start + kFirstShow;
  timing.left.Start(total, timing.start);
  meter.total = total;
  meter.next_look = 1;
  meter.active = true;
}

void Look() {
  const std::int64_t now = host::MonotonicMilliseconds();
  const std::int64_t since = now - timing.last_look;
  if (since < kLookAtLeast) {
    timing.stride = std::min<std::uint64_t>(timing.stride * 2, 1u << 20);
  } else if (since > kLookAtMost && timing.stride > 1) {
    timing.stride /= 2;
  }
  timing.last_look = now;
  meter.next_look = meter.done + timing.stride;
  if (now < timing.next_show) return;
  timing.next_show = now + kBetweenShows;
  const std::int64_t left = timing.left.Record(meter.done, now);
  char line[64];
  FormatLine(meter.done, meter.total, now - timing.start, left, timing.full, line);
  host::ShowOverlay(line, static_cast<std::size_t>(LineWidth(timing.full)));
}

void End() {
  meter.active = false;
  host::EraseOverlay();
}

void Erase() { host::EraseOverlay(); }

}  // namespace progress
