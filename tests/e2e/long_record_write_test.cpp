// A record write that the system takes long to return from, in a run over
// an existing PLAVEN.BIN with the workers computing: broken or not, failing
// or not, the run ends as its records' own writes end, each record in the
// file once and in its place (the break waits for the write and its
// account). The shim makes the first write from kHoldAt on (the one that
// fails where the disk is full from there) and returns from it only when
// the test lets it go; the test waits for the shim's mark, never for a
// time.
#include <csignal>
#include <unistd.h>

#include "e2e.h"
#include "watched_run.h"

namespace e2e {
namespace {

const std::string kLargeOld(3u << 20, 'o');
// Past the first large write, inside a record.
constexpr std::size_t kHoldAt = 2'000'000;

TEST(LongRecordWrite, AWriteHeldInFlightEndsAsTheRecordsOwnWritesEnd) {
  const std::string good_bin = UndisturbedResultFile(LargeWholeSet());
  ASSERT_EQ(good_bin.size(), 131072 * kRecordBytes);

  struct Case {
    const char* name;
    bool breaks;
    bool disk_full;  // from kHoldAt on: the held write fails
  };
  const Case cases[] = {
      {"held, then let go", false, false},
      {"a break while held", true, false},
      {"held and failing", false, true},
      {"held and failing, a break while held", true, true},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteGrid(dir, LargeWholeSet());
    dir.write("PLAVEN.BIN", kLargeOld);
    const std::string hold = dir.file("hold");
    std::vector<std::pair<std::string, std::string>> env = {
        {"FAULT_WRITE_SUFFIX", "PLAVEN.BIN"},
        {"FAULT_WRITE_HOLD", hold},
        {"FAULT_WRITE_HOLD_AT", std::to_string(kHoldAt)},
        {"LD_PRELOAD", FAULT_SHIM},
        {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    if (c.disk_full) env.push_back({"FAULT_WRITE_FULL_AT", std::to_string(kHoldAt)});
    WatchedRun run(dir, PLAVEN_BINARY, -1, env);
    ASSERT_TRUE(run.Sees([&] { return ::access(hold.c_str(), F_OK) == 0; })) << c.name;
    if (c.breaks) run.Send(SIGINT);
    ASSERT_EQ(::unlink(hold.c_str()), 0) << c.name;
    const RunResult r = run.End();
    const std::string bin = dir.read("PLAVEN.BIN");
    if (c.disk_full) {
      EXPECT_EQ(r.status, 255) << c.name;
      EXPECT_EQ(r.err, Report(143, "PLAVEN  ", 3085)) << c.name;
      EXPECT_TRUE(bin == good_bin.substr(0, kHoldAt)) << c.name << ": " << bin.size() << " bytes";
      continue;
    }
    if (!c.breaks) {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(r.err, kNormalStop) << c.name;
      EXPECT_TRUE(bin == good_bin) << c.name << ": " << bin.size() << " bytes";
      continue;
    }
    // Broken: every record completed by then, the held write's among them,
    // each once and in its place.
    EXPECT_EQ(r.status, 254) << c.name;
    EXPECT_EQ(r.err, kBreakMessage) << c.name;
    EXPECT_GT(bin.size(), kHoldAt) << c.name;
    EXPECT_TRUE(WholeRecordsOf(good_bin, bin)) << c.name << ": " << bin.size();
  }
}

}  // namespace
}  // namespace e2e
