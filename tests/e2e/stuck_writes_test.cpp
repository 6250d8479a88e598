// The ends of a run whose writes cannot go on: a console nobody reads, a
// result file that is a FIFO nobody reads, and a stop while a write waits.
// Each run is steered by what it has written, never by a delay.
#include <csignal>

#include "e2e.h"
#include "watched_run.h"

namespace e2e {
namespace {

const std::string kBreakMessage = "\r\nExecution terminated because of CTRL-BREAK\r\n";

std::string ReadAll(int fd, std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t held = 0;
  while (held < count) {
    const ssize_t n = ::read(fd, bytes.data() + held, count - held);
    if (n <= 0) break;
    held += static_cast<std::size_t>(n);
  }
  bytes.resize(held);
  return bytes;
}

// The console has room for the banner line and no more: the job waits to
// write the next line, and the first break's handler waits to end the
// banner's line. The second break ends the run there.
TEST(StuckWrites, ASecondBreakEndsARunWhoseConsoleNobodyReads) {
  struct Case {
    const char* name;
    int first, second;
  };
  const Case cases[] = {
      {"Ctrl-C twice", SIGINT, SIGINT},
      {"Ctrl-C, then SIGTERM", SIGINT, SIGTERM},
      {"SIGHUP, then Ctrl-C", SIGHUP, SIGINT},
  };
  const std::string banner = ConsoleLines({kBanner});
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteWorkedGrid(dir);
    StuckPipe console(banner.size());
    WatchedRun run(dir, PLAVEN_BINARY, console.write_end);
    ASSERT_TRUE(run.Sees([&] { return console.Held() == console.filled + banner.size(); }))
        << c.name;
    run.Send(c.first);
    ASSERT_TRUE(run.ErrorShows(kBreakMessage)) << c.name;
    run.Send(c.second);
    const RunResult r = run.End();
    EXPECT_EQ(r.status, 254) << c.name;
    EXPECT_EQ(r.err, kBreakMessage) << c.name;
    const std::string console_bytes = ReadAll(console.read_end, console.Held());
    EXPECT_EQ(console_bytes.substr(console.filled), banner) << c.name;
  }
}

}  // namespace
}  // namespace e2e
