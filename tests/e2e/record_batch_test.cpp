// The result file at every end the job controls, with its records sent in
// batches, byte for byte as the job that writes each record at once leaves
// it (the literal job): a normal end, failures after the scan, failing
// writes at chosen bytes, and breaks at random moments of a long run on
// many threads.
#include <chrono>
#include <optional>
#include <random>

#include "e2e.h"

namespace e2e {
namespace {

constexpr long kRecord = 72;
constexpr long kBatch = (1L << 20) / kRecord * kRecord;  // the bytes of one full batch

// The whole set at 1024 by 512: 16384 records, more than one batch.
Params LargeGrid() { return Rectangle(1024, 512, 50, "-2.0", "0.5", "-1.25", "1.25"); }

struct Ending {
  RunResult run;
  std::string bin;
};

Ending RunEnding(const std::string& program, const Params& p, RunOptions options) {
  ScratchDir dir;
  WriteGrid(dir, p);
  options.program = program;
  RunResult run = RunJob(dir, options);
  return {run, dir.read("PLAVEN.BIN")};
}

RunOptions WithShim(std::vector<std::pair<std::string, std::string>> knobs) {
  knobs.push_back({"LD_PRELOAD", FAULT_SHIM});
  knobs.push_back({"ASAN_OPTIONS", "verify_asan_link_order=0"});
  return {.env = knobs};
}

// A write that would carry the byte at `offset` stops short before it; the
// next write goes on.
RunOptions ShortWriteAt(long offset) {
  return WithShim({{"FAULT_WRITE_SUFFIX", "PLAVEN.BIN"},
                   {"FAULT_WRITE_SHORT_AT", std::to_string(offset)}});
}

// The disk is full from the byte at `offset` on: the write that reaches it
// stops short, and every later one fails.
RunOptions DiskFullAt(long offset) {
  return WithShim({{"FAULT_WRITE_SUFFIX", "PLAVEN.BIN"},
                   {"FAULT_WRITE_FULL_AT", std::to_string(offset)}});
}

RunOptions FileSizeLimit(long bytes) { return {.file_size_limit = bytes}; }

TEST(RecordBatch, EveryEndLeavesTheFileThatOneWritePerRecordLeaves) {
  struct Case {
    const char* name;
    RunOptions options;
    long size;  // the result file's size where the fault decides it, else -1
    // The conditions under which one write per record gives this end, where
    // they are not the same: a write of one record is never cut short.
    std::optional<RunOptions> one_by_one = std::nullopt;
  };
  const Case cases[] = {
      {"normal end", {}, 16384 * kRecord},
      {"failing close of the result file", WithShim({{"FAULT_CLOSE_SUFFIX", "PLAVEN.BIN"}}),
       16384 * kRecord},
      {"failing summary line", WithShim({{"FAULT_STDOUT_WRITE_OVER", "42"}}), 16384 * kRecord},
      {"file-size limit inside record 3", FileSizeLimit(2 * kRecord + 30), 2 * kRecord + 30},
      {"file-size limit at a record boundary", FileSizeLimit(100 * kRecord), 100 * kRecord},
      {"file-size limit in the second batch", FileSizeLimit(kBatch + 1000 * kRecord + 1),
       kBatch + 1000 * kRecord + 1},
      {"full disk", {.env = {{"PLAVEN.BIN", "/dev/full"}}}, -1},
      {"disk full inside record 8", DiskFullAt(7 * kRecord + 11), 7 * kRecord + 11},
      {"disk full at a record boundary", DiskFullAt(40 * kRecord), 40 * kRecord},
      {"disk full in the second batch", DiskFullAt(kBatch + 3 * kRecord + 70),
       kBatch + 3 * kRecord + 70},
      // A short count is no failure: the rest goes on.
      {"short write inside record 8", ShortWriteAt(7 * kRecord + 11), 16384 * kRecord, {{}}},
      {"short write at a record boundary", ShortWriteAt(40 * kRecord), 16384 * kRecord},
      {"short write in the second batch", ShortWriteAt(kBatch + 3 * kRecord + 70),
       16384 * kRecord, {{}}},
  };
  for (const Case& c : cases) {
    const Ending one_by_one =
        RunEnding(PLAVEN_LITERAL_BINARY, LargeGrid(), c.one_by_one.value_or(c.options));
    const Ending batched = RunEnding(PLAVEN_BINARY, LargeGrid(), c.options);
    EXPECT_EQ(batched.run.status, one_by_one.run.status) << c.name;
    EXPECT_EQ(batched.run.err, one_by_one.run.err) << c.name;
    EXPECT_EQ(batched.run.out, one_by_one.run.out) << c.name;
    EXPECT_TRUE(batched.bin == one_by_one.bin)
        << c.name << ": " << batched.bin.size() << " bytes, want " << one_by_one.bin.size();
    if (c.size >= 0) {
      EXPECT_EQ(static_cast<long>(batched.bin.size()), c.size) << c.name;
    }
  }
}

TEST(RecordBatch, AFailingRecordWriteIsReportedForItsStatement) {
  // The report names statement 143, as the write of that record would.
  const Ending e = RunEnding(PLAVEN_BINARY, LargeGrid(), DiskFullAt(kBatch + 100));
  EXPECT_EQ(e.run.err, Report(143, "PLAVEN  ", 3085));
  EXPECT_EQ(e.run.status, 255);
}

TEST(RecordBatch, BreaksAtRandomMomentsLeaveTheRecordsCompletedSoFar) {
  // A boundary region deep enough to be still scanning when the break
  // comes, on eight threads; each break must leave a prefix of whole records
  // of the finished file, with the break's own texts.
  const Params p = Rectangle(2048, 2048, 2000, "-0.8", "-0.4", "0.4", "0.8");
  const RunOptions threads = {.env = {{"PLAVEN_THREADS", "8"}}};
  ScratchDir reference;
  WriteGrid(reference, p);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunJob(reference, threads).status, 1);
  const auto whole_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start).count();
  const std::string whole = reference.read("PLAVEN.BIN");
  std::mt19937 rng(8112);
  double reach = 1.0;  // of the whole run's time; shrinks when a break comes too late
  int inside = 0;
  for (int k = 0; k < 12 && inside < 4; ++k) {
    ScratchDir dir;
    WriteGrid(dir, p);
    RunOptions options = threads;
    options.signal_after_ms = std::uniform_int_distribution<int>(
        1, std::max(2, static_cast<int>(reach * static_cast<double>(whole_ms))))(rng);
    const RunResult r = RunJob(dir, options);
    const std::string bin = dir.read("PLAVEN.BIN");
    if (r.status == 1) {  // the run ended before the break
      EXPECT_EQ(bin, whole);
      reach /= 2;
      continue;
    }
    EXPECT_EQ(r.status, 254) << options.signal_after_ms << " ms";
    EXPECT_EQ(r.err, "\r\nExecution terminated because of CTRL-BREAK\r\n");
    EXPECT_EQ(bin.size() % kRecord, 0u) << options.signal_after_ms << " ms";
    EXPECT_TRUE(whole.compare(0, bin.size(), bin) == 0)
        << options.signal_after_ms << " ms: " << bin.size() << " bytes are not the run's";
    if (!bin.empty() && bin.size() < whole.size()) ++inside;
  }
  EXPECT_GT(inside, 0) << "no break came while records were being written";
}

}  // namespace
}  // namespace e2e
