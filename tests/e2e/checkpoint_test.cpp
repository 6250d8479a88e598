// PLAVEN_CHECKPOINT: runs stopped in every way (kills at random sizes of
// the result file, a break, a full disk) and continued until the normal
// end leave the console, the status and PLAVEN.BIN of one whole run; a
// checkpoint that does not belong to the run is not used and says why.
#include <cstdlib>
#include <random>

#include "e2e.h"

namespace e2e {
namespace {

constexpr long long kRecord = 72;
// The records between two checkpoints (checkpoint::kRecordsBetween), and
// the most records one stretch of values carries (a band of the scan, at
// most 256 records; a chunk of the ranks, ranks::kMostRecords): a checkpoint is
// written at the end of the first stretch that reaches kBetween records
// after the last one (or earlier, a second after it), so it lags the file
// by less than kBetween + kLongestStretch records.
constexpr long long kBetween = 16384;
constexpr long long kLongestStretch = 2048;

const std::string kFile = "run.checkpoint";

RunOptions Checkpointed(const ScratchDir& dir, int threads = 2) {
  return {
      .env = {{"PLAVEN_CHECKPOINT", dir.file(kFile)}, {"PLAVEN_THREADS", std::to_string(threads)}}};
}

// The fault shim's knobs, with the shim loaded.
using Knobs = std::vector<std::pair<std::string, std::string>>;
Knobs WithShim(Knobs knobs) {
  knobs.push_back({"LD_PRELOAD", FAULT_SHIM});
  knobs.push_back({"ASAN_OPTIONS", "verify_asan_link_order=0"});
  return knobs;
}

void AddKnobs(RunOptions& options, const Knobs& knobs) {
  options.env.insert(options.env.end(), knobs.begin(), knobs.end());
}

std::string ContinuingLine(const ScratchDir& dir, long long record) {
  return "plaven: checkpoint " + dir.file(kFile) + ": continuing at record " +
         std::to_string(record) + "\n";
}

std::string NotUsedLine(const ScratchDir& dir, const std::string& why) {
  return "plaven: checkpoint " + dir.file(kFile) + " not used: " + why +
         "; starting at the first record\n";
}

// The records a checkpoint counts, from its "records" line.
long long CheckpointRecords(const ScratchDir& dir) {
  const std::string text = dir.read(kFile);
  const std::size_t at = text.find("\nrecords ");
  if (at == std::string::npos) return -1;
  return std::atoll(text.c_str() + at + 9);
}

struct Whole {
  RunResult run;
  std::string bin;
};

// The run without checkpoint, from the start to the normal end.
Whole WholeRun(const Params& p) {
  ScratchDir dir;
  WriteGrid(dir, p);
  RunOptions options{.env = {{"PLAVEN_THREADS", "2"}}};
  Whole whole{RunJob(dir, options), ""};
  whole.bin = dir.read("PLAVEN.BIN");
  return whole;
}

// The continued run's ends are the whole run's, with the continuing line
// first on standard error, and the checkpoint is gone.
void ExpectWholeEnd(const ScratchDir& dir, const RunResult& r, const Whole& whole,
                    const std::string& first_line) {
  EXPECT_EQ(r.status, whole.run.status);
  EXPECT_EQ(r.out, whole.run.out);
  EXPECT_EQ(r.err, first_line + whole.run.err);
  EXPECT_TRUE(dir.read("PLAVEN.BIN") == whole.bin) << "PLAVEN.BIN differs from the whole run's";
  EXPECT_FALSE(dir.exists(kFile));
  EXPECT_FALSE(dir.exists(kFile + ".tmp"));
}

// A boundary region on many threads, deep enough that kills find it
// scanning: 131072 records.
Params DeepGrid() { return Rectangle(2048, 2048, 2000, "-0.8", "-0.4", "0.4", "0.8"); }

// A shallow grid of 32768 records, quick to run whole.
Params ShallowGrid() { return Rectangle(1024, 1024, 50, "-2.0", "0.5", "-1.25", "1.25"); }

TEST(Checkpoint, KillsAtRandomSizesThenContinuingEndAsOneWholeRun) {
  const Params p = DeepGrid();
  const Whole whole = WholeRun(p);
  ASSERT_EQ(whole.run.status, 1);
  const long long total = static_cast<long long>(whole.bin.size()) / kRecord;
  ScratchDir dir;
  WriteGrid(dir, p);
  std::mt19937 rng(2112);
  long long kept = 0;  // the records of the checkpoint the next run continues
  int kills = 0;
  for (;;) {
    RunOptions options = Checkpointed(dir, 8);
    // A size past the lag a checkpoint may have (so the next run continues
    // further on), at most kBetween records further, in the first three
    // quarters of the file: a quarter of the grid's work is still to come
    // when the kill is sent.
    const long long lowest = (kept + kBetween + kLongestStretch) * kRecord + 1;
    const long long highest = std::min(lowest + kBetween * kRecord, total * kRecord * 3 / 4);
    if (lowest < highest && kills < 4) {
      options.signal_at = {.size = std::uniform_int_distribution<long long>(lowest, highest)(rng)};
      options.signal_number = 9;
    }
    const RunResult r = RunJob(dir, options);
    const std::string line = kept > 0 ? ContinuingLine(dir, kept + 1) : "";
    if (r.status != 128 + 9) {
      ExpectWholeEnd(dir, r, whole, line);
      break;
    }
    ++kills;
    EXPECT_EQ(r.err, line);
    // The checkpoint lags the file by less than kBetween records and the
    // stretch in hand, and is never ahead of it.
    const long long counted = CheckpointRecords(dir);
    const long long held = static_cast<long long>(dir.read("PLAVEN.BIN").size()) / kRecord;
    EXPECT_LE(counted, held) << "the checkpoint is ahead of its records";
    EXPECT_LT(held - counted, kBetween + kLongestStretch) << "the checkpoint lags too far";
    ASSERT_GT(counted, kept) << "no checkpoint came before the kill";
    kept = counted;
  }
  EXPECT_GE(kills, 1);
}

TEST(Checkpoint, ABreakWritesTheCheckpointOfTheRecordsSentThenTheRunContinues) {
  const Params p = DeepGrid();
  const Whole whole = WholeRun(p);
  for (int signal_number : {2, 15}) {  // Ctrl-C, and a scheduler's SIGTERM
    SCOPED_TRACE(signal_number);
    ScratchDir dir;
    WriteGrid(dir, p);
    RunOptions options = Checkpointed(dir, 8);
    options.signal_at = {.size = (kBetween / 2) * kRecord};
    options.signal_number = signal_number;
    const RunResult broken = RunJob(dir, options);
    ASSERT_EQ(broken.status, 254);
    EXPECT_EQ(broken.err, kBreakMessage);
    // Half the records between two checkpoints: the break wrote it, up to
    // the last stretch whose records were all in the file.
    const long long counted = CheckpointRecords(dir);
    const long long held = static_cast<long long>(dir.read("PLAVEN.BIN").size()) / kRecord;
    EXPECT_GT(counted, 0);
    EXPECT_LE(counted, held);
    EXPECT_LT(held - counted, kLongestStretch);
    const RunResult r = RunJob(dir, Checkpointed(dir, 8));
    ExpectWholeEnd(dir, r, whole, ContinuingLine(dir, counted + 1));
  }
}

TEST(Checkpoint, AFullDiskLeavesACheckpointThatARunWithSpaceContinues) {
  // Only the first rows (the real axis and beside it) have bounded points,
  // so MINR and MAXR come from the continued run's checkpoint alone. The
  // job with the literal scan stage and one write per record keeps the
  // same checkpoint: either program continues the other's.
  const Params p = Rectangle(1024, 1024, 50, "-2.0", "0.5", "0.0", "100.0");
  const Whole whole = WholeRun(p);
  const std::string fast = PLAVEN_BINARY, literal = PLAVEN_LITERAL_BINARY;
  for (const auto& [begun, continued] :
       {std::pair{fast, fast}, std::pair{literal, fast}, std::pair{fast, literal}}) {
    SCOPED_TRACE(begun + ", then " + continued);
    ScratchDir dir;
    WriteGrid(dir, p);
    RunOptions options = Checkpointed(dir);
    options.program = begun;
    options.file_size_limit = (kBetween + kLongestStretch + 1000) * kRecord + 30;
    const RunResult full = RunJob(dir, options);
    EXPECT_EQ(full.status, 255);
    EXPECT_EQ(full.err, Report(143, "PLAVEN  ", 3085));
    const long long counted = CheckpointRecords(dir);
    EXPECT_GT(counted, 1000);  // the limit's records less the most a checkpoint lags
    RunOptions again = Checkpointed(dir);
    again.program = continued;
    ExpectWholeEnd(dir, RunJob(dir, again), whole, ContinuingLine(dir, counted + 1));
  }
}

TEST(Checkpoint, ACheckpointThatCannotBeWrittenLeavesTheOneBefore) {
  // The checkpoint's own disk full: every write of FILE.tmp stops short, so
  // FILE is never replaced by a torn one; the run itself goes on. 65536
  // records, so that checkpoints are due before the second stop.
  const Params p = Rectangle(1024, 2048, 50, "-2.0", "0.5", "-1.25", "1.25");
  const Whole whole = WholeRun(p);
  ScratchDir dir;
  WriteGrid(dir, p);
  RunOptions first = Checkpointed(dir);
  first.file_size_limit = (kBetween + kLongestStretch + 1000) * kRecord;
  ASSERT_EQ(RunJob(dir, first).status, 255);
  const std::string before = dir.read(kFile);
  const long long counted = CheckpointRecords(dir);
  RunOptions short_writes = Checkpointed(dir);
  AddKnobs(short_writes,
           WithShim({{"FAULT_WRITE_SUFFIX", kFile + ".tmp"}, {"FAULT_WRITE_SHORT_AT", "100"}}));
  short_writes.file_size_limit = (3 * kBetween) * kRecord;  // past several checkpoints
  const RunResult stopped = RunJob(dir, short_writes);
  EXPECT_EQ(stopped.status, 255);
  EXPECT_EQ(stopped.err, ContinuingLine(dir, counted + 1) + Report(143, "PLAVEN  ", 3085));
  EXPECT_EQ(dir.read(kFile), before);
  ExpectWholeEnd(dir, RunJob(dir, Checkpointed(dir)), whole, ContinuingLine(dir, counted + 1));
}

TEST(Checkpoint, OneOfEveryRecordLeavesOnlyTheEndToRun) {
  // After the last record the checkpoint counts all of them, and a close
  // that fails leaves it behind.
  const Params p = ShallowGrid();
  const Whole whole = WholeRun(p);
  ScratchDir dir;
  WriteGrid(dir, p);
  RunOptions failing_close = Checkpointed(dir);
  AddKnobs(failing_close, WithShim({{"FAULT_CLOSE_SUFFIX", "PLAVEN.BIN"}}));
  EXPECT_EQ(RunJob(dir, failing_close).err, Report(152, "PLAVEN  ", 3009));
  const long long all = static_cast<long long>(whole.bin.size()) / kRecord;
  ASSERT_EQ(CheckpointRecords(dir), all);
  ExpectWholeEnd(dir, RunJob(dir, Checkpointed(dir)), whole, ContinuingLine(dir, all + 1));
}

// A checkpoint of a run stopped by a full disk, in `dir`; its records.
long long StopOnAFullDisk(const ScratchDir& dir, const std::vector<std::string>& args = {}) {
  RunOptions options = Checkpointed(dir);
  options.args = args;
  options.file_size_limit = (kBetween + kLongestStretch + 1000) * kRecord;
  EXPECT_EQ(RunJob(dir, options).status, 255);
  return CheckpointRecords(dir);
}

void Flip(const ScratchDir& dir, const std::string& name, std::size_t at) {
  std::string bytes = dir.read(name);
  bytes[at] = static_cast<char>(bytes[at] ^ 1);
  dir.write(name, bytes);
}

TEST(Checkpoint, OneThatDoesNotBelongToTheRunIsNotUsedAndSaysWhy) {
  const Params p = ShallowGrid();
  Params other = p;
  other.max = 51;
  const std::string steps = CrLfFile({"2.0", "1.0", "0.5"});
  const std::string other_steps = CrLfFile({"2.0", "1.0", "0.25"});
  struct Case {
    const char* name;
    void (*change)(const ScratchDir& dir, long long records);
    std::string why;  // {} stands for the record count
    bool other_parameters = false, other_steps = false;
    std::vector<std::string> args = {};
    Knobs env = {};  // for the continuing run
  };
  const Case cases[] = {
      {"PLAVEN.INP changed",
       [](const ScratchDir& d, long long) {
         Params q = ShallowGrid();
         q.max = 51;
         d.write("PLAVEN.INP", ParameterFile(q));
       },
       "it was made for another PLAVEN.INP", true},
      {"ZIRKO.DAT changed",
       [](const ScratchDir& d, long long) {
         d.write("ZIRKO.DAT", CrLfFile({"2.0", "1.0", "0.25"}));
       },
       "it was made for another ZIRKO.DAT", false, true},
      {"another record length",
       [](const ScratchDir&, long long) {},
       "it was made for another record length",
       false,
       false,
       {"/R", "2048"}},
      {"PLAVEN.BIN a record short",
       [](const ScratchDir& d, long long n) {
         d.write("PLAVEN.BIN",
                 d.read("PLAVEN.BIN").substr(0, static_cast<std::size_t>((n - 1) * kRecord)));
       },
       "PLAVEN.BIN holds fewer than its {} records"},
      {"PLAVEN.BIN missing",
       [](const ScratchDir& d, long long) { std::remove(d.file("PLAVEN.BIN").c_str()); },
       "PLAVEN.BIN holds fewer than its {} records"},
      {"a value of PLAVEN.BIN changed",
       [](const ScratchDir& d, long long n) {
         Flip(d, "PLAVEN.BIN", static_cast<std::size_t>((n - 1) * kRecord + 40));
       },
       "PLAVEN.BIN does not begin with its {} records"},
      {"a length field of PLAVEN.BIN changed",
       [](const ScratchDir& d, long long) { Flip(d, "PLAVEN.BIN", 5 * kRecord); },
       "PLAVEN.BIN does not begin with its {} records"},
      {"PLAVEN.BIN failing to be read",
       [](const ScratchDir&, long long) {},
       "PLAVEN.BIN cannot be read",
       false,
       false,
       {},
       WithShim({{"FAULT_READ_SUFFIX", "PLAVEN.BIN"}, {"FAULT_READ_FROM", "100000"}})},
      {"a digit of the checkpoint changed",
       [](const ScratchDir& d, long long) {
         const std::string text = d.read(kFile);
         Flip(d, kFile, text.find("\nrecords ") + 20);
       },
       "it is damaged"},
      {"the checkpoint cut short",
       [](const ScratchDir& d, long long) { d.write(kFile, d.read(kFile).substr(0, 100)); },
       "it is damaged"},
      {"the checkpoint empty", [](const ScratchDir& d, long long) { d.write(kFile, ""); },
       "it is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteGrid(dir, p);
    const long long records = StopOnAFullDisk(dir);
    ASSERT_GT(records, 0);
    c.change(dir, records);
    std::string why = c.why;
    if (const std::size_t at = why.find("{}"); at != std::string::npos) {
      why.replace(at, 2, std::to_string(records));
    }
    ScratchDir reference;
    reference.write("PLAVEN.INP", ParameterFile(c.other_parameters ? other : p));
    reference.write("ZIRKO.DAT", c.other_steps ? other_steps : steps);
    RunOptions whole_options{.args = c.args, .env = {{"PLAVEN_THREADS", "2"}}};
    Whole whole{RunJob(reference, whole_options), reference.read("PLAVEN.BIN")};
    RunOptions options = Checkpointed(dir);
    options.args = c.args;
    AddKnobs(options, c.env);
    ExpectWholeEnd(dir, RunJob(dir, options), whole, NotUsedLine(dir, why));
  }
}

TEST(Checkpoint, ARunThatIsNotStoppedEndsAsWithoutOne) {
  const Params p = ShallowGrid();
  const Whole whole = WholeRun(p);
  for (const char* setting : {"", "run.checkpoint"}) {
    SCOPED_TRACE(setting);
    ScratchDir dir;
    WriteGrid(dir, p);
    RunOptions options = Checkpointed(dir);
    if (*setting == '\0') options.env[0].second = "";
    ExpectWholeEnd(dir, RunJob(dir, options), whole, "");
  }
}

TEST(Checkpoint, ASettingThatCannotBeUsedEndsTheRunBeforeItsFiles) {
  ScratchDir dir;
  WriteWorkedGrid(dir);
  struct Case {
    std::string path;
    std::string why;
  };
  const Case cases[] = {
      {dir.file("PLAVEN.BIN"), "it names one of the job's own files"},
      {dir.file("ZIRKO.DAT"), "it names one of the job's own files"},
      {dir.path(), "it is not a regular file"},
      {dir.file("missing/run.checkpoint"),
       dir.file("missing/run.checkpoint.tmp") + " cannot be made"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const RunResult r = RunJob(dir, {.env = {{"PLAVEN_CHECKPOINT", c.path}}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "plaven: PLAVEN_CHECKPOINT is \"" + c.path + "\"; " + c.why + "\n");
    EXPECT_FALSE(dir.exists("PLAVEN.BIN"));
  }
}

}  // namespace
}  // namespace e2e
