// The ends of a run whose writes cannot go on: a console nobody reads, a
// result file that is a FIFO nobody reads, and a stop while a write waits.
// Each run is steered by what it has written, never by a delay.
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "e2e.h"
#include "watched_run.h"

namespace e2e {
namespace {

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

// PLAVEN.BIN a FIFO with room for 4096 bytes, which the test reads only
// where the case says so: the job fills it and waits to write the next
// records. Whatever then comes, the job that sends its records in batches
// ends as the job that writes each record at once does.
TEST(StuckWrites, AResultFileThatIsAFifoNobodyReads) {
  struct Case {
    const char* name;
    std::vector<int> signals;  // sent in turn once the FIFO is full
    int status;
    std::string err;
    bool read;  // the test reads the FIFO after the signals
  };
  const Case cases[] = {
      {"Ctrl-C", {SIGINT}, 254, kBreakMessage, false},
      {"SIGTERM", {SIGTERM}, 254, kBreakMessage, false},
      {"SIGHUP", {SIGHUP}, 254, kBreakMessage, false},
      // As a shell's Ctrl-Z and fg: the waiting write goes on.
      {"stop and continue", {SIGSTOP, SIGCONT}, 1, kNormalStop, true},
  };
  const Params grid = Rectangle(1024, 512, 50, "-2.0", "0.5", "-1.25", "1.25");
  ScratchDir reference;
  WriteGrid(reference, grid);
  ASSERT_EQ(RunJob(reference).status, 1);
  const std::string whole = reference.read("PLAVEN.BIN");
  for (const Case& c : cases) {
    std::string fifo_bytes[2];
    RunResult ends[2];
    for (int k = 0; k < 2; ++k) {
      const std::string program = k == 0 ? PLAVEN_LITERAL_BINARY : PLAVEN_BINARY;
      const std::string what = std::string(c.name) + (k == 0 ? ", one write per record" : "");
      ScratchDir dir;
      WriteGrid(dir, grid);
      ASSERT_EQ(::mkfifo(dir.file("PLAVEN.BIN").c_str(), 0666), 0);
      const int fifo = ::open(dir.file("PLAVEN.BIN").c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(fifo, 0);
      const int room = ::fcntl(fifo, F_SETPIPE_SZ, 4096);
      ASSERT_GT(room, 0);
      const std::size_t full = static_cast<std::size_t>(room) / 72 * 72;
      {
        WatchedRun run(dir, program, -1, {{"PLAVEN_THREADS", "2"}});
        auto held = [&] {
          int n = 0;
          ::ioctl(fifo, FIONREAD, &n);
          return static_cast<std::size_t>(n);
        };
        ASSERT_TRUE(run.Sees([&] { return held() >= full; })) << what;
        for (int signal_number : c.signals) {
          run.Send(signal_number);
          if (signal_number == SIGSTOP) {
            ASSERT_TRUE(run.Stopped()) << what;
          }
        }
        std::thread reader;
        if (c.read) {
          ::fcntl(fifo, F_SETFL, 0);
          reader = std::thread([&] { fifo_bytes[k] = ReadAll(fifo, whole.size() + 1); });
        }
        ends[k] = run.End();
        if (reader.joinable()) reader.join();
        if (!c.read) fifo_bytes[k] = ReadAll(fifo, held());
      }
      ::close(fifo);
      EXPECT_EQ(ends[k].status, c.status) << what;
      EXPECT_EQ(ends[k].err, c.err) << what;
      EXPECT_EQ(fifo_bytes[k].size() % 72, 0u) << what;
      EXPECT_TRUE(whole.starts_with(fifo_bytes[k])) << what << ": not the run's records";
      if (c.read) {
        EXPECT_EQ(fifo_bytes[k].size(), whole.size()) << what;
      }
    }
    EXPECT_EQ(ends[1].out, ends[0].out) << c.name;
    EXPECT_TRUE(fifo_bytes[1] == fifo_bytes[0])
        << c.name << ": " << fifo_bytes[1].size() << " bytes, one write per record leaves "
        << fifo_bytes[0].size();
  }
}

}  // namespace
}  // namespace e2e
