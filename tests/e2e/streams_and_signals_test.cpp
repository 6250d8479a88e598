// The job in the Unix world: closed standard streams, a console nobody
// reads, a file-size limit.
#include <optional>

#include "e2e.h"

namespace e2e {
namespace {

// No file the job opens may take the number of a closed standard stream:
// console lines and reports would land in it.
TEST(Streams, ClosedStandardStreamsAreNeverTakenByAFile) {
  const std::string one_value = CrLfFile({"        32"});  // statement 36 meets the end
  const std::string worked = ParameterFile(Params{});
  struct Case {
    const char* what;
    std::vector<int> closed;
    std::optional<std::string> parameters;  // PLAVEN.INP before the run; none: missing
    int status;
    std::string err;
    std::string parameters_after;
  };
  const Case cases[] = {
      // The open creates the missing PLAVEN.INP before the banner is written.
      {"output closed", {1}, std::nullopt, 255, Report(33, "PLAVEN  ", 3032), ""},
      {"output and error closed", {1, 2}, std::nullopt, 255, "", ""},
      {"all closed", {0, 1, 2}, std::nullopt, 255, "", ""},
      // The first read opens PLAVEN.INP, and the report of statement 36
      // comes while it is open.
      {"error closed", {2}, one_value, 255, "", one_value},
      {"input closed", {0}, worked, 1, kNormalStop, worked},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    if (c.parameters) dir.write("PLAVEN.INP", *c.parameters);
    dir.write("ZIRKO.DAT", CrLfFile({"2.0", "1.0", "0.5"}));
    RunResult r = RunJob(dir, {.closed_streams = c.closed});
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(dir.read("PLAVEN.INP"), c.parameters_after) << c.what;
    EXPECT_EQ(dir.read("ZIRKO.DAT"), CrLfFile({"2.0", "1.0", "0.5"})) << c.what;
    if (c.status == 1) {
      EXPECT_EQ(r.out, ConsoleLines(WorkedGridConsole()) + "\r\n") << c.what;
    }
  }
}

TEST(Streams, AConsoleNobodyReadsFailsItsFirstLine) {
  ScratchDir dir;
  WriteWorkedGrid(dir);
  RunResult r = RunJob(dir, {.stdout_broken_pipe = true});
  EXPECT_EQ(r.err, Report(33, "PLAVEN  ", 3032));
  EXPECT_EQ(r.status, 255);
}

TEST(Streams, AFileSizeLimitFailsTheRecordThatCrossesIt) {
  // At a record's end the next write gets nothing (and the system would
  // send SIGXFSZ); inside a record it takes the bytes up to the limit.
  const std::string record = Record(WorkedGridRow());
  for (std::size_t limit : {72u, 100u}) {
    ScratchDir dir;
    WriteWorkedGrid(dir);
    RunResult r = RunJob(dir, {.file_size_limit = static_cast<long long>(limit)});
    EXPECT_EQ(r.err, Report(143, "PLAVEN  ", 3085)) << "limit " << limit;
    EXPECT_EQ(r.status, 255) << "limit " << limit;
    EXPECT_EQ(dir.read("PLAVEN.BIN"), (record + record).substr(0, limit)) << "limit " << limit;
  }
}

}  // namespace
}  // namespace e2e
