// The job on MPI ranks against the job alone: the console, the status and
// every byte of PLAVEN.BIN must be the same for 1, 2 and 4 ranks, for
// complete runs, stops, failure reports and a record write that fails
// mid-file; a break or a lost rank ends every rank, leaving whole records.
// The launcher starts plaven, which hands over to plaven-ranks; started
// alone, plaven-ranks is the job as plaven is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job_run.h"
#include "rank_run.h"

namespace {

using ranks_testing::Break;
using testing_support::Rectangle;
using ranks_testing::RankRunOptions;
using ranks_testing::kNoKillWait;
using ranks_testing::RankRunResult;
using ranks_testing::RunRanks;
using ranks_testing::WhyNotTestable;
using testing_support::CrLfFile;
using testing_support::ParameterFile;
using testing_support::Params;
using testing_support::ScratchDir;

const std::string kBreakMessage = "\r\nExecution terminated because of CTRL-BREAK\r\n";

struct Case {
  const char* name;
  Params params;
  std::string parameter_file = {};  // replaces the one made from `params`
  std::vector<std::string> args = {};
  std::string old_result = {};      // PLAVEN.BIN before the run, when not empty
  long file_size_limit = -1;
};

// 300 columns (not a multiple of 32) by 64 rows over the whole set: 600
// records, so 2 and 4 ranks share out dozens of chunks, and bounded points
// all over the grid.
const Params kWholeSet = Rectangle(300, 64, 500, "-2.0", "0.6", "-1.2", "1.2");

void Prepare(const ScratchDir& dir, const Case& c) {
  dir.write("PLAVEN.INP", c.parameter_file.empty() ? ParameterFile(c.params) : c.parameter_file);
  dir.write("ZIRKO.DAT", CrLfFile({"2.0", "1.0", "0.5"}));
  if (!c.old_result.empty()) dir.write("PLAVEN.BIN", c.old_result);
}

struct Outcome {
  RankRunResult run;
  bool has_result = false;
  std::string result;
};

Outcome RunCase(const Case& c, int ranks, const std::string& program = PLAVEN_BINARY) {
  return ranks_testing::RetryingTheLauncher([&] {
    ScratchDir dir;
    Prepare(dir, c);
    Outcome o;
    o.run = RunRanks(dir, {.ranks = ranks, .threads = 2, .args = c.args,
                           .file_size_limit = c.file_size_limit, .env = {kNoKillWait},
                           .program = program});
    o.has_result = dir.exists("PLAVEN.BIN");
    if (o.has_result) o.result = dir.read("PLAVEN.BIN");
    return o;
  });
}

// Cases show by their names in failure messages.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SameBytes : public ::testing::TestWithParam<Case> {};

TEST_P(SameBytes, OnOneTwoAndFourRanks) {
  if (const std::string why = WhyNotTestable(); !why.empty()) GTEST_SKIP() << why;
  const Case& c = GetParam();
  const Outcome alone = RunCase(c, 0);
  ASSERT_FALSE(alone.run.timed_out);
  for (int ranks : {1, 2, 4}) {
    const Outcome spread = RunCase(c, ranks);
    ASSERT_FALSE(spread.run.timed_out) << ranks << " ranks";
    EXPECT_EQ(spread.run.out, alone.run.out) << ranks << " ranks";
    EXPECT_EQ(spread.run.err, alone.run.err) << ranks << " ranks";
    EXPECT_EQ(spread.run.status, alone.run.status) << ranks << " ranks";
    EXPECT_EQ(spread.has_result, alone.has_result) << ranks << " ranks";
    EXPECT_TRUE(spread.result == alone.result)
        << ranks << " ranks: " << ranks_testing::FirstDifference(spread.result, alone.result);
  }
}

const Case kCases[] = {
    Case{"WorkedGridOfTwoRecords", Params{}},
    Case{"RowsAcrossRecords", kWholeSet},
    Case{"OneRecordOfFourRows", Rectangle(8, 4, 100, "-2.0", "0.5", "-1.0", "1.0")},
    Case{"NotANumberColumn", Rectangle(1, 64, 50, "-2.0", "0.5", "-1.0", "1.0")},
    Case{"NoPasses", Rectangle(64, 2, 65536, "-2.0", "0.5", "-1.0", "1.0")},
    Case{"EmptyGridKeepsAnOldFile", Rectangle(0, 5, 50, "-2.0", "0.5", "-1.0", "1.0"), {}, {},
         "old"},
    Case{"GridSizeStop", Rectangle(30, 30, 50, "-2.0", "0.5", "-1.0", "1.0")},
    Case{"FailingInput", Params{}, CrLfFile({"       12x"})},
    Case{"RecordLengthOption", kWholeSet, {}, {"/R", "2048"}},
    Case{"BadCommandTail", kWholeSet, {}, {"/R", "0"}},
    Case{"FileSizeLimitMidFile", kWholeSet, {}, {}, {}, 1000},
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Ranks, SameBytes, ::testing::ValuesIn(kCases), CaseName);

// plaven-ranks started without a launcher is the job alone, as plaven is.
class RankProgramAlone : public ::testing::TestWithParam<Case> {};

TEST_P(RankProgramAlone, GivesTheBytesOfPlaven) {
  if (!PLAVEN_WITH_RANKS) GTEST_SKIP() << "the job was built without MPI";
  const Case& c = GetParam();
  const Outcome plaven = RunCase(c, 0);
  const Outcome rank_program = RunCase(c, 0, PLAVEN_RANKS_BINARY);
  ASSERT_FALSE(rank_program.run.timed_out);
  EXPECT_EQ(rank_program.run.out, plaven.run.out);
  EXPECT_EQ(rank_program.run.err, plaven.run.err);
  EXPECT_EQ(rank_program.run.status, plaven.run.status);
  EXPECT_EQ(rank_program.has_result, plaven.has_result);
  EXPECT_TRUE(rank_program.result == plaven.result)
      << ranks_testing::FirstDifference(rank_program.result, plaven.result);
}

INSTANTIATE_TEST_SUITE_P(Ranks, RankProgramAlone, ::testing::ValuesIn(kCases), CaseName);

// The job's start-up comes before the join, so a file-size limit on rank 0
// (under which the MPI library's shared-memory files cannot grow either)
// ends the run as it ends the job alone, at any size.
class LimitOnRankZero : public ::testing::TestWithParam<long> {};

TEST_P(LimitOnRankZero, EndsAsTheJobAloneEnds) {
  if (const std::string why = WhyNotTestable(); !why.empty()) GTEST_SKIP() << why;
  // 65536 records, 4.7 MB: beyond every limit of the table.
  const Case c{"Limited", Rectangle(2048, 1024, 20, "-2.0", "0.6", "-1.2", "1.2"), {}, {}, {},
               GetParam()};
  const Outcome alone = RunCase(c, 0);
  ASSERT_EQ(alone.run.status, 255);
  for (int ranks : {2, 4}) {
    const Outcome spread = RunCase(c, ranks);
    ASSERT_FALSE(spread.run.timed_out) << ranks << " ranks";
    EXPECT_EQ(spread.run.out, alone.run.out) << ranks << " ranks";
    EXPECT_EQ(spread.run.err, alone.run.err) << ranks << " ranks";
    EXPECT_EQ(spread.run.status, alone.run.status) << ranks << " ranks";
    EXPECT_TRUE(spread.result == alone.result)
        << ranks << " ranks: " << ranks_testing::FirstDifference(spread.result, alone.result);
  }
}

// Bytes: none, less than a record, and up to just below the MPI library's
// shared-memory segment (4 MiB).
INSTANTIATE_TEST_SUITE_P(Ranks, LimitOnRankZero, ::testing::Values(0L, 50L, 100000L, 4000000L));

TEST(RanksStart, ABreakWhileRankZeroJoinsEndsAsTheJobAloneEnds) {
  if (const std::string why = WhyNotTestable(); !why.empty()) GTEST_SKIP() << why;
  for (int ranks : {2, 4}) {
    ScratchDir dir;
    Prepare(dir, {"Worked", Params{}});
    const RankRunResult run =
        RunRanks(dir, {.ranks = ranks, .brk = Break::kJoining, .env = {kNoKillWait}});
    ASSERT_FALSE(run.timed_out) << ranks << " ranks";
    ASSERT_EQ(run.out, "") << ranks << " ranks: the break came after the job's start";
    EXPECT_EQ(run.err, kBreakMessage) << ranks << " ranks";
    EXPECT_EQ(run.status, 254) << ranks << " ranks";
    EXPECT_FALSE(dir.exists("PLAVEN.BIN")) << ranks << " ranks";
  }
}

// A worker that stops, or runs at a tenth of its speed, from the moment the
// first record is written holds nothing up: its chunks, overdue, are done
// again by the other ranks, a late result is ignored, and the job ends with
// the bytes of the job alone.
TEST(RanksOverdue, AStoppedOrSlowWorkerLeavesTheJobItsBytes) {
  if (const std::string why = WhyNotTestable(); !why.empty()) GTEST_SKIP() << why;
  // 65536 records over the whole set at 20000 passes: dozens of chunks, most
  // of them still to come when the first records reach the file.
  const Case c{"Whole", Rectangle(2048, 1024, 20000, "-2.0", "0.6", "-1.2", "1.2")};
  const Outcome alone = RunCase(c, 0);
  for (Break brk : {Break::kStoppedWorker, Break::kSlowWorker}) {
    for (int ranks : {2, 3}) {
      const std::string name = (brk == Break::kStoppedWorker ? "stopped, " : "slow, ") +
                               std::to_string(ranks) + " ranks";
      const Outcome spread = ranks_testing::RetryingTheLauncher([&] {
        ScratchDir dir;
        Prepare(dir, c);
        Outcome o;
        o.run = RunRanks(dir, {.ranks = ranks, .brk = brk, .env = {kNoKillWait}});
        o.result = dir.read("PLAVEN.BIN");
        return o;
      });
      const RankRunResult& run = spread.run;
      const std::string& result = spread.result;
      ASSERT_FALSE(run.timed_out) << name;
      EXPECT_EQ(run.out, alone.run.out) << name;
      EXPECT_EQ(run.err, alone.run.err) << name;
      EXPECT_EQ(run.status, alone.run.status) << name;
      EXPECT_TRUE(result == alone.result)
          << name << ": " << ranks_testing::FirstDifference(result, alone.result);
    }
  }
}

// A deep scan inside the main cardioid: every point runs all 32767 passes,
// over 10^11 in all, so the ranks are still scanning when the break comes.
Params DeepGrid() { return Rectangle(2048, 2048, 32767, "-0.5", "0.1", "-0.3", "0.3"); }

struct Interrupted {
  RankRunResult run;
  std::string result;
};

Interrupted RunBroken(int ranks, Break brk) {
  ScratchDir dir;
  Prepare(dir, {"Deep", DeepGrid()});
  Interrupted i;
  // At the "is writing" line: a first chunk of these points takes long on a
  // busy machine.
  i.run = RunRanks(dir,
                   {.ranks = ranks, .threads = 2, .brk = brk, .brk_after_first_record = false});
  i.result = dir.read("PLAVEN.BIN");
  return i;
}

// Both files hold whole records, and the same ones as far as both go.
void ExpectWholeRecordsOfTheSameScan(const std::string& a, const std::string& b) {
  EXPECT_EQ(a.size() % 72, 0u);
  EXPECT_EQ(b.size() % 72, 0u);
  EXPECT_LT(a.size(), 72u * 2048 * 2048 / 32);
  const std::size_t common = std::min(a.size(), b.size());
  EXPECT_TRUE(a.compare(0, common, b, 0, common) == 0);
}

TEST(RanksEnd, ABreakOnRankZeroEndsTheJobAsItEndsAlone) {
  if (const std::string why = WhyNotTestable(); !why.empty()) GTEST_SKIP() << why;
  const Interrupted alone = RunBroken(0, Break::kRankZero);
  const Interrupted spread = RunBroken(2, Break::kRankZero);
  ASSERT_FALSE(spread.run.timed_out);
  EXPECT_EQ(alone.run.err, kBreakMessage);
  EXPECT_EQ(spread.run.err, alone.run.err);
  EXPECT_EQ(spread.run.out, alone.run.out);
  EXPECT_EQ(spread.run.status, 254);
  ExpectWholeRecordsOfTheSameScan(spread.result, alone.result);
}

TEST(RanksEnd, ABreakOnTheLauncherOrALostWorkerEndsEveryRank) {
  if (const std::string why = WhyNotTestable(); !why.empty()) GTEST_SKIP() << why;
  const Interrupted alone = RunBroken(0, Break::kRankZero);
  // mpirun ends every rank at once: on its own break with its own status 1,
  // on a lost rank with that rank's (here 128 + SIGKILL). Rank 0 writes the
  // break message when the break handler takes SIGTERM, and nothing else.
  struct End {
    Break brk;
    int status;
  };
  for (const End& end : {End{Break::kLauncher, 1}, End{Break::kWorker, 128 + 9}}) {
    const Interrupted spread = RunBroken(2, end.brk);
    ASSERT_FALSE(spread.run.timed_out) << end.status;
    EXPECT_EQ(spread.run.status, end.status);
    const bool message = spread.run.err == kBreakMessage;
    EXPECT_TRUE(message || spread.run.err.empty()) << spread.run.err;
    EXPECT_EQ(spread.run.out + (message ? "" : "\r\n"), alone.run.out) << end.status;
    ExpectWholeRecordsOfTheSameScan(spread.result, alone.result);
  }
}

}  // namespace
