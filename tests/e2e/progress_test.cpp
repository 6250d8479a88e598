// The progress line: shown while the scan runs when standard error is a
// terminal, and erased before anything else is written, so that the
// screen ends up as in a run without it; when standard error is not a
// terminal not one byte changes.
#include <cctype>

#include "e2e.h"

namespace e2e {
namespace {

using testing_support::OnTerminal;

// A scan inside the main cardioid, every point making all its passes.
Params CardioidScan(int side, int max) {
  Params p;
  p.nx = side;
  p.ny = side;
  p.max = max;
  p.xmin = "-0.5";
  p.xmax = "0.1";
  p.ymin = "-0.3";
  p.ymax = "0.3";
  return p;
}

// A short scan of 1152 records, for runs to their normal end.
Params ShortScan() { return CardioidScan(192, 2000); }

// A scan of over 10^11 passes, cut short by the break on any machine.
Params EndlessScan() { return CardioidScan(2048, 32767); }

const std::vector<std::pair<std::string, std::string>> kOneThread = {{"PLAVEN_THREADS", "1"}};

// One thread under a clock that moves a quarter of a second at every look:
// every look at it shows the progress, however fast the run.
const std::vector<std::pair<std::string, std::string>> kQuarterSecondLooks = {
    {"PLAVEN_THREADS", "1"},
    {"LD_PRELOAD", FAULT_SHIM},
    {"ASAN_OPTIONS", "verify_asan_link_order=0"},
    {"FAULT_CLOCK_STEP_MS", "250"}};

// The screen after `bytes`, as a terminal shows it: CR to the line's start,
// LF to the next line, ESC [ n D back n columns, ESC [ K clear to the end
// of the line; every other byte is a character at the cursor.
std::vector<std::string> Screen(const std::string& bytes) {
  std::vector<std::string> lines(1);
  std::size_t row = 0, column = 0;
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    const char c = bytes[k];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      if (++row == lines.size()) lines.emplace_back();
    } else if (c == '\x1b' && k + 1 < bytes.size() && bytes[k + 1] == '[') {
      std::size_t end = k + 2, count = 0;
      while (end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[end]))) {
        count = count * 10 + static_cast<std::size_t>(bytes[end++] - '0');
      }
      if (end < bytes.size() && bytes[end] == 'D') column -= std::min(column, count);
      if (end < bytes.size() && bytes[end] == 'K' && lines[row].size() > column) {
        lines[row].resize(column);
      }
      k = end;
    } else {
      std::string& line = lines[row];
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  return lines;
}

// The full progress line, "  42%   0:01:23 elapsed   0:01:54 left", is 39
// columns; the erase is ESC [ n D ESC [ K.
constexpr std::size_t kProgressWidth = 39;

bool ProgressTextAt(const std::string& bytes, std::size_t at) {
  if (bytes.size() < at + kProgressWidth || bytes.compare(at, 2, "  ") != 0) return false;
  for (std::size_t k = at + 2; k < at + 5; ++k) {
    if (bytes[k] != ' ' && !std::isdigit(static_cast<unsigned char>(bytes[k]))) return false;
  }
  return bytes[at + 5] == '%' && bytes.compare(at + 16, 10, " elapsed  ") == 0 &&
         bytes.compare(at + 34, 5, " left") == 0;
}

// The length of an erase at `at`, or 0.
std::size_t EraseAt(const std::string& bytes, std::size_t at) {
  if (bytes.compare(at, 2, "\x1b[") != 0) return 0;
  std::size_t k = at + 2;
  while (k < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[k]))) ++k;
  if (k == at + 2 || bytes.compare(k, 4, "D\x1b[K") != 0) return 0;
  return k + 4 - at;
}

bool ShowedProgress(const std::string& terminal) {
  for (std::size_t at = 0; at < terminal.size(); ++at) {
    if (ProgressTextAt(terminal, at)) return true;
  }
  return false;
}

// The terminal's bytes without the progress lines and their erasing.
std::string WithoutProgress(const std::string& terminal) {
  std::string rest;
  for (std::size_t at = 0; at < terminal.size();) {
    if (ProgressTextAt(terminal, at)) {
      at += kProgressWidth;
    } else if (std::size_t erase = EraseAt(terminal, at)) {
      at += erase;
    } else {
      rest += terminal[at++];
    }
  }
  return rest;
}

// Both streams of a run without a terminal, as one terminal receives them:
// the console up to its last line, the stop message, the last line end.
std::string OneTerminal(const RunResult& r) {
  return r.out.substr(0, r.out.size() - 2) + r.err + "\r\n";
}

TEST(Progress, OnATerminalItIsShownAndErasedBeforeAnythingElseIsWritten) {
  ScratchDir plain_dir;
  WriteGrid(plain_dir, ShortScan());
  const RunResult plain = RunJob(plain_dir);
  ASSERT_EQ(plain.status, 1);

  struct Case {
    const char* what;
    OnTerminal terminal;
  };
  for (const Case c : {Case{"both streams on the terminal", OnTerminal::Both},
                       Case{"standard error alone on the terminal", OnTerminal::Error}}) {
    ScratchDir dir;
    WriteGrid(dir, ShortScan());
    const RunResult r = RunJob(dir, {.env = kQuarterSecondLooks, .terminal = c.terminal});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_TRUE(ShowedProgress(r.terminal)) << c.what << ": no progress in\n" << r.terminal;
    const std::string expected = c.terminal == OnTerminal::Both ? OneTerminal(plain) : plain.err;
    EXPECT_EQ(WithoutProgress(r.terminal), expected) << c.what;
    EXPECT_EQ(Screen(r.terminal), Screen(expected)) << c.what;
    if (c.terminal == OnTerminal::Error) {
      EXPECT_EQ(r.out, plain.out) << c.what;
    }
    EXPECT_EQ(dir.read("PLAVEN.BIN"), plain_dir.read("PLAVEN.BIN")) << c.what;
  }
}

TEST(Progress, WithStandardErrorNotATerminalNothingChanges) {
  ScratchDir plain_dir, dir;
  WriteGrid(plain_dir, ShortScan());
  WriteGrid(dir, ShortScan());
  const RunResult plain = RunJob(plain_dir);
  // Standard output on a terminal, standard error to a file: the terminal
  // gets the console's bytes and nothing else, the file the stop message;
  // under a clock at which a terminal would show the progress at once.
  const RunResult r = RunJob(dir, {.env = kQuarterSecondLooks,
                                   .stderr_path = dir.file("stderr.txt"),
                                   .terminal = OnTerminal::Output});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.terminal, plain.out);
  EXPECT_EQ(dir.read("stderr.txt"), kNormalStop);
  EXPECT_EQ(plain.err, kNormalStop);
}

// The terminal of a run of EndlessScan that the break ends, as both
// streams leave it without the progress.
std::string BrokenScanScreen() {
  return ConsoleLines({kBanner, "NX,NY=       2048        2048", "MAX=      32767",
                       "RMAX=      4.00000000", "XMIN/MAX=     -0.50000000       0.10000000",
                       "YMIN/MAX=     -0.30000001       0.30000001", "NST=          3",
                       "readsteps.........NST=          3", kWriting}) +
         kBreakMessage + "\r\n";
}

TEST(Progress, TheBreakErasesIt) {
  // The break comes as the first progress line reaches the screen (often
  // while the job is still in that write), or later while it is shown:
  // once records have reached the file after it.
  struct Case {
    const char* when;
    testing_support::RunEvent event;
  };
  for (const Case& c : {Case{"as it is shown", {.text = " left"}},
                        Case{"while it is shown", {.text = " left", .growth = 1}}}) {
    ScratchDir dir;
    WriteGrid(dir, EndlessScan());
    const RunResult r = RunJob(
        dir, {.env = kOneThread, .signal_at = c.event, .terminal = OnTerminal::Both});
    EXPECT_TRUE(r.signalled) << c.when << ":\n" << r.terminal;
    EXPECT_EQ(r.status, 254) << c.when;
    EXPECT_TRUE(ShowedProgress(r.terminal)) << c.when << ":\n" << r.terminal;
    EXPECT_EQ(WithoutProgress(r.terminal), BrokenScanScreen()) << c.when;
    EXPECT_EQ(Screen(r.terminal), Screen(BrokenScanScreen())) << c.when;
  }
}

}  // namespace
}  // namespace e2e
