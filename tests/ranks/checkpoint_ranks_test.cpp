// A checkpoint does not depend on how many processes made it: a run begun
// on one process and stopped by a full disk continues on two ranks, one
// begun on two ranks continues on one process, and a break or a lost rank
// leaves one that a run on another number of ranks continues; each ends
// with the console, status and PLAVEN.BIN of one whole run alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job_run.h"
#include "rank_run.h"

namespace {

using ranks_testing::Break;
using ranks_testing::kNoKillWait;
using ranks_testing::RankRunResult;
using ranks_testing::RunRanks;
using testing_support::CrLfFile;
using testing_support::ParameterFile;
using testing_support::ScratchDir;

constexpr long kRecord = 72;
// A checkpoint comes at the end of the first chunk that reaches this many
// records after the last one (or earlier); a chunk has at most
// kLongestChunk records: it lags the file by less than their sum.
constexpr long kBetween = 16384;
constexpr long kLongestChunk = 2048;

void Prepare(const ScratchDir& dir) {
  dir.write("PLAVEN.INP", ParameterFile(testing_support::Rectangle(1024, 1024, 50, "-2.0", "0.5",
                                                                   "-1.25", "1.25")));
  dir.write("ZIRKO.DAT", CrLfFile({"2.0", "1.0", "0.5"}));
}

TEST(CheckpointOnRanks, ARunStoppedOnSomeRanksContinuesOnOthers) {
  if (const std::string why = ranks_testing::WhyNotTestable(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir reference;
  Prepare(reference);
  const RankRunResult whole = RunRanks(reference, {.ranks = 0, .env = {kNoKillWait}});
  ASSERT_EQ(whole.status, 1);
  struct Case {
    int begun_on, continued_on;  // ranks; 0 for the job alone
  };
  for (const Case c : {Case{0, 2}, Case{2, 0}}) {
    SCOPED_TRACE(std::to_string(c.begun_on) + " ranks, then " + std::to_string(c.continued_on));
    ScratchDir dir;
    Prepare(dir);
    const std::string setting = "PLAVEN_CHECKPOINT=" + dir.file("ck");
    const RankRunResult full =
        RunRanks(dir, {.ranks = c.begun_on,
                       .file_size_limit = (kBetween + kLongestChunk + 1000) * kRecord,
                       .env = {kNoKillWait, setting}});
    EXPECT_EQ(full.status, 255) << full.err;
    const std::string image = dir.read("ck");
    const std::size_t at = image.find("\nrecords ");
    ASSERT_NE(at, std::string::npos) << "no checkpoint";
    const long records = std::atol(image.c_str() + at + 9);
    EXPECT_GT(records, 1000);  // the limit's records less the most a checkpoint lags
    const RankRunResult r = RunRanks(dir, {.ranks = c.continued_on, .env = {kNoKillWait, setting}});
    EXPECT_EQ(r.status, whole.status);
    EXPECT_EQ(r.out, whole.out);
    EXPECT_EQ(r.err, "plaven: checkpoint " + dir.file("ck") + ": continuing at record " +
                         std::to_string(records + 1) + "\n" + whole.err);
    const std::string bin = dir.read("PLAVEN.BIN");
    EXPECT_TRUE(bin == reference.read("PLAVEN.BIN"))
        << ranks_testing::FirstDifference(bin, reference.read("PLAVEN.BIN"));
    EXPECT_FALSE(dir.exists("ck"));
  }
}

TEST(CheckpointOnRanks, ABreakOrALostRankLeavesOneThatOtherRanksContinue) {
  if (const std::string why = ranks_testing::WhyNotTestable(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir reference;
  Prepare(reference);
  const RankRunResult whole = RunRanks(reference, {.ranks = 0, .env = {kNoKillWait}});
  ASSERT_EQ(whole.status, 1);
  // The ranks find no room in PLAVEN.BIN after its first write (at most a
  // batch, less than the file), and their wait for room ends only with a
  // signal: the break, sent once rank 0 waits for room (the shim marks it),
  // comes before the end on any machine, and its own writes go through.
  // A sanitized job's runtime lets the shim come first only when told so.
  for (const Break brk : {Break::kRankZero, Break::kLauncher, Break::kWorker}) {
    SCOPED_TRACE(static_cast<int>(brk));
    ScratchDir dir;
    Prepare(dir);
    const std::string waiting = dir.file("waiting");
    const std::vector<std::string> held = {
        "-x", std::string("LD_PRELOAD=") + FAULT_SHIM, "-x", "FAULT_HOLD_SUFFIX=/PLAVEN.BIN",
        "-x", "FAULT_HOLD_AT=1", "-x", "FAULT_HOLD_MARK=" + waiting,
        "-x", "ASAN_OPTIONS=verify_asan_link_order=0"};
    const std::string setting = "PLAVEN_CHECKPOINT=" + dir.file("ck");
    const RankRunResult broken = RunRanks(dir, {.ranks = 2, .brk = brk, .brk_after_file = waiting,
                                                .launcher_args = held, .env = {setting}});
    ASSERT_FALSE(broken.timed_out);
    ASSERT_NE(broken.err, whole.err) << "the run ended before the break";
    // The break sends the records completed and writes the checkpoint for
    // them as the run ends. Where the launcher ends the run (its SIGTERM, or
    // a lost rank), it also kills rank 0 a second after its SIGTERM: a rank
    // 0 that has not ended by then leaves the checkpoint of before the break,
    // or none, and the next run starts there.
    const bool launcher_ends_it = brk != Break::kRankZero;
    if (!launcher_ends_it) {
      ASSERT_TRUE(dir.exists("ck")) << broken.err;
    }
    std::string continuing;
    if (dir.exists("ck")) {
      const std::string image = dir.read("ck");
      const long records = std::atol(image.c_str() + image.find("\nrecords ") + 9);
      EXPECT_GT(records, 0);
      EXPECT_LE(records * kRecord, static_cast<long>(dir.read("PLAVEN.BIN").size()));
      continuing = "plaven: checkpoint " + dir.file("ck") + ": continuing at record " +
                   std::to_string(records + 1) + "\n";
    }
    const RankRunResult r = RunRanks(dir, {.ranks = 3, .env = {kNoKillWait, setting}});
    EXPECT_EQ(r.status, whole.status);
    EXPECT_EQ(r.out, whole.out);
    EXPECT_EQ(r.err, continuing + whole.err);
    EXPECT_TRUE(dir.read("PLAVEN.BIN") == reference.read("PLAVEN.BIN"))
        << ranks_testing::FirstDifference(dir.read("PLAVEN.BIN"), reference.read("PLAVEN.BIN"));
    EXPECT_FALSE(dir.exists("ck"));
  }
}

}  // namespace
