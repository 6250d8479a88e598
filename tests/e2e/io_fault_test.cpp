// Failing system calls on every I/O path of the job: a full standard
// output, a failing close, a failing positioning call.
#include "e2e.h"

namespace e2e {
namespace {

RunResult RunWithFault(const ScratchDir& dir, const std::string& knob, const std::string& value,
                       RunOptions options = {}) {
  options.env.push_back({"LD_PRELOAD", FAULT_SHIM});
  options.env.push_back({knob, value});
  // A sanitized build must accept the shim ahead of its own runtime.
  options.env.push_back({"ASAN_OPTIONS", "verify_asan_link_order=0"});
  return RunJob(dir, options);
}

TEST(IoFault, AFullStandardOutputFailsTheBannerLineEnd) {
  ScratchDir dir;
  WriteWorkedGrid(dir);
  RunResult r = RunJob(dir, {.stdout_path = "/dev/full"});
  EXPECT_EQ(r.err, Report(33, "PLAVEN  ", 3032));
  EXPECT_EQ(r.status, 255);
}

TEST(IoFault, AFailingTextWriteFailsTheBannerText) {
  ScratchDir dir;
  WriteWorkedGrid(dir);
  RunResult r = RunWithFault(dir, "FAULT_STDOUT_WRITE_OVER", "2");
  EXPECT_EQ(r.out, "\r\n\r\n");  // the prefix, then the report's pending line end
  EXPECT_EQ(r.err, Report(33, "PLAVEN  ", 3033));
  EXPECT_EQ(r.status, 255);
}

TEST(IoFault, FailingClosesAreReportedForTheirStatements) {
  struct Case {
    const char* file;
    std::string report;
  };
  const Case cases[] = {
      {"PLAVEN.INP", Report(62, "PLAVEN  ", 3009)},
      {"ZIRKO.DAT",
       "\r\nError at line 183 in RDSTEPS   Error number 3009\r\nCalled at PLAVEN   + 0x002FE\r\n"},
      {"PLAVEN.BIN", Report(152, "PLAVEN  ", 3009)},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteWorkedGrid(dir);
    RunResult r = RunWithFault(dir, "FAULT_CLOSE_SUFFIX", c.file);
    EXPECT_EQ(r.err, c.report) << c.file;
    EXPECT_EQ(r.status, 255) << c.file;
  }
  // The result file keeps both records written before its close failed.
  ScratchDir dir;
  WriteWorkedGrid(dir);
  RunWithFault(dir, "FAULT_CLOSE_SUFFIX", "PLAVEN.BIN");
  EXPECT_EQ(dir.read("PLAVEN.BIN").size(), 144u);
}

TEST(IoFault, AFailingPositionQueryFailsTheFirstReadWith3087) {
  ScratchDir dir;
  WriteWorkedGrid(dir);
  RunResult r = RunWithFault(dir, "FAULT_SEEK_SUFFIX", "PLAVEN.INP");
  EXPECT_EQ(r.err, Report(35, "PLAVEN  ", 3087));
  EXPECT_EQ(r.status, 255);
}

}  // namespace
}  // namespace e2e
