// The record batch and the break: records completed but still in memory
// reach the file from the break handler, once each, before the process
// ends. Each case runs in a child process that the break ends.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "batch/batch.h"
#include "host/host.h"
#include "io/io.h"
#include "run/run.h"

namespace {

constexpr std::size_t kItems = 32;

// Record k's items: k * 100 + slot.
std::vector<std::int16_t> Items(std::size_t first, std::size_t records) {
  std::vector<std::int16_t> items;
  for (std::size_t r = first; r < first + records; ++r) {
    for (std::size_t s = 0; s < kItems; ++s) items.push_back(static_cast<std::int16_t>(r * 100 + s));
  }
  return items;
}

std::string Framed(std::size_t records) {
  std::string bytes;
  for (std::int16_t v : Items(0, records)) {
    const auto bits = static_cast<std::uint16_t>(v);
    if (bytes.size() % 72 == 0) bytes += std::string("\x48\0\0\0", 4);
    bytes += static_cast<char>(bits & 0xFF);
    bytes += static_cast<char>(bits >> 8);
    if (bytes.size() % 72 == 68) bytes += std::string("\x48\0\0\0", 4);
  }
  return bytes;
}

struct BreakCase {
  const char* name;
  std::size_t sent;  // records put and sent before the break
  std::size_t held;  // records put after that, still in memory at the break
  bool ended;        // the records ended (EndRecords) before the break
};

TEST(RecordBatch, TheBreakSendsTheCompletedRecordsOnce) {
  const BreakCase cases[] = {
      {"records only in memory", 0, 3, false},
      {"some sent, some in memory", 5, 2, false},
      {"all sent", 4, 0, false},
      {"ended, then the break", 3, 2, true},
      {"before the first record", 0, 0, false},
  };
  for (const BreakCase& c : cases) {
    char dir[] = "/tmp/plaven-batch-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/OUT.BIN";
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, 2);
      io::AllocateRecordBuffer(io::kDefaultMaxRecordLength);
      io::OpenChannel(83, run::PLAVEN, 11, {.file_name = path, .mode = "WRITE", .form = "UNFORMATTED"});
      batch::BeginRecords({143, &run::PLAVEN, 11, kItems});
      const std::vector<std::int16_t> items = Items(0, c.sent + c.held);
      batch::PutRecords(items.data(), c.sent);
      batch::SendRecords();
      batch::PutRecords(items.data() + c.sent * kItems, c.held);
      if (c.ended) batch::EndRecords();
      host::InstallBreakHandler(run::BreakHandler);
      std::raise(SIGINT);
      ::_exit(99);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == run::kStatusBreak) << c.name;
    std::ifstream f(path, std::ios::binary);
    std::stringstream bytes;
    bytes << f.rdbuf();
    EXPECT_TRUE(bytes.str() == Framed(c.sent + c.held))
        << c.name << ": " << bytes.str().size() << " bytes, want " << 72 * (c.sent + c.held);
    std::remove(path.c_str());
    ::rmdir(dir);
  }
}

}  // namespace
