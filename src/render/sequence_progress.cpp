// The progress of a whole run on a terminal: the pictures done, then the
// share of the result records and the times of src/progress's line.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "progress/progress.h"
#include "render/render.h"

namespace render {
namespace {

constexpr int kAssumedColumns = 80;

int Digits(int count) { return static_cast<int>(std::to_string(count).size()); }

// "3 of 10 done", with the count right-justified so that the line keeps
// its width.
int CountWidth(int pictures) { return 2 * Digits(pictures) + 9; }

}  // namespace

SequenceProgress::SequenceProgress(std::uint64_t records, int pictures)
    : total_(records), pictures_(pictures) {
  if (pictures == 0 || !host::IsTerminal(host::kStandardError)) return;
  int columns = host::TerminalColumns(host::kStandardError);
  if (columns <= 0) columns = kAssumedColumns;
  // The line never reaches the last column, where a terminal may wrap.
  const int room = columns - 1 - CountWidth(pictures);
  if (room < progress::LineWidth(false)) return;
  full_ = room >= progress::LineWidth(true);
  shown_ = true;
  start_ = host::MonotonicMilliseconds();
  left_.Start(total_, start_);
}

SequenceProgress::~SequenceProgress() {
  if (shown_) host::EraseOverlay();
}

void SequenceProgress::Start(std::uint64_t records) {
  picture_records_ = records;
  Show(0);
}

void SequenceProgress::Show(std::uint64_t records) {
  current_ = std::min(records, picture_records_);
  if (!shown_) return;
  char line[128];
  const int n = std::snprintf(line, sizeof line, "%*d of %d done", Digits(pictures_),
                              pictures_done_, pictures_);
  const std::int64_t now = host::MonotonicMilliseconds();
  const std::uint64_t done = done_ + current_;
  progress::FormatLine(done, total_, now - start_, left_.Record(done, now), full_, line + n);
  host::ShowOverlay(line, std::strlen(line));
}

void SequenceProgress::Finish() {
  ++pictures_done_;
  done_ += picture_records_;
  current_ = picture_records_ = 0;
}

}  // namespace render
