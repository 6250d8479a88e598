// The progress line's text, always of the same width so that each line
// covers the one before exactly.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "progress/progress.h"

namespace progress {
namespace {

constexpr int kTimeWidth = 8;  // "99:59:59"

// h:mm:ss, right-justified in 8 columns; 99:59:59 at most.
void FormatTime(std::int64_t milliseconds, char* out) {
  std::int64_t seconds = milliseconds / 1000;
  if (seconds > 99 * 3600 + 59 * 60 + 59) seconds = 99 * 3600 + 59 * 60 + 59;
  std::snprintf(out, kTimeWidth + 1, "%*s", kTimeWidth, "");
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%d:%02d:%02d", static_cast<int>(seconds / 3600),
                              static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  std::memcpy(out + kTimeWidth - n, text, static_cast<std::size_t>(n));
}

}  // namespace

int LineWidth(bool full) { return full ? 6 + 2 + kTimeWidth + 10 + kTimeWidth + 5 : 6; }

void FormatLine(std::uint64_t done, std::uint64_t total, std::int64_t elapsed,
                std::int64_t left_ms, bool full, char* out) {
  if (done > total) done = total;
  const int percent = total == 0 ? 100
                                 : static_cast<int>(100.0 * static_cast<double>(done) /
                                                    static_cast<double>(total));
  std::snprintf(out, 7, "  %3d%%", percent);
  if (!full) return;
  char taken[kTimeWidth + 1], left[kTimeWidth + 1];
  FormatTime(elapsed, taken);
  if (done < total && left_ms < 0) {
    std::snprintf(left, sizeof left, "%*s", kTimeWidth, "-:--:--");
  } else {
    // Up to the next second: what is left is never shown as less, and
    // 0:00:00 only at the end.
    std::int64_t rest = done < total ? std::max<std::int64_t>(left_ms, 1) : 0;
    rest = (rest + 999) / 1000 * 1000;
    FormatTime(rest, left);
  }
  std::snprintf(out + 6, 64 - 6, "  %s elapsed  %s left", taken, left);
}

}  // namespace progress
