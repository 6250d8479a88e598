// The result file at every end the job controls, with its records sent in
// batches, byte for byte as the job that writes each record at once leaves
// it (the literal job): a normal end, failures after the scan, failing
// writes at chosen bytes, and breaks at random moments of a long run on
// many threads.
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
  // Two rows of 2^21 points on eight threads: the first outside the set,
  // near enough to it for varied values and quickly done; the second on
  // the real axis inside the set, where every point makes all 32767 passes
  // and, with thresholds above RMAX, gets the value -3: the run is still
  // scanning it when any break comes, and the file's every byte is known.
  // Each break comes once the file holds a random size (after the "is
  // writing" line: the break key is the job's from there on) and must leave
  // a prefix of whole records of that file, with the break's own texts.
  constexpr int kRow = 1 << 21;
  const Params p = Rectangle(kRow, 2, 32767, "-1.9", "0.2", "0.9", "0.0");
  const std::string thresholds = CrLfFile({"5.0", "4.5", "4.25"});
  const RunOptions threads = {.env = {{"PLAVEN_THREADS", "8"}}};
  // The first row, from a grid whose second row is as quickly done.
  ScratchDir first_row;
  Params quick = p;
  quick.ymax = "3.0";
  WriteGrid(first_row, quick);
  first_row.write("ZIRKO.DAT", thresholds);
  ASSERT_EQ(RunJob(first_row, threads).status, 1);
  std::string whole = first_row.read("PLAVEN.BIN").substr(0, kRow / 32 * kRecord);
  ASSERT_EQ(whole.size(), static_cast<std::size_t>(kRow / 32 * kRecord));
  const std::string bounded = Record(std::vector<int>(32, -3));
  for (int k = 0; k < kRow / 32; ++k) whole += bounded;

  std::mt19937 rng(8112);
  for (int k = 0; k < 8; ++k) {
    ScratchDir dir;
    WriteGrid(dir, p);
    dir.write("ZIRKO.DAT", thresholds);
    RunOptions options = threads;
    // Up to a hundred records into the second row.
    const long long size = std::uniform_int_distribution<long long>(
        0, (kRow / 32 + 100) * kRecord)(rng);
    options.signal_at = testing_support::RunEvent{.text = kWriting, .size = size};
    const RunResult r = RunJob(dir, options);
    const std::string bin = dir.read("PLAVEN.BIN");
    EXPECT_TRUE(r.signalled) << size << " bytes";
    EXPECT_EQ(r.status, 254) << size << " bytes";
    EXPECT_EQ(r.err, kBreakMessage) << size << " bytes";
    EXPECT_EQ(bin.size() % kRecord, 0u) << size << " bytes";
    EXPECT_GE(static_cast<long long>(bin.size()), size);
    EXPECT_TRUE(whole.compare(0, bin.size(), bin) == 0)
        << "break at " << size << " bytes: " << bin.size() << " bytes are not the run's";
  }
}

}  // namespace
}  // namespace e2e
