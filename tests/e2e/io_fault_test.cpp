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

TEST(IoFault, MemoryShortAtStartUpEndsWith3071) {
  // The record buffer itself, or the catalogue's path from a long variable.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string catalogue;
    const char* allocation_limit;
  };
  ScratchDir dir;
  const Case cases[] = {
      {"record buffer", {"/R", "100000"}, dir.file("no catalogue"), "50000"},
      {"catalogue path", {"/R", "100"}, dir.file(std::string(3000, 'c')), "1000"},
  };
  for (const Case& c : cases) {
    RunResult r = RunWithFault(dir, "FAULT_ALLOC_OVER", c.allocation_limit,
                               {.args = c.args, .env = {{"PLAVEN.ERR", c.catalogue}}});
    // Without its path the catalogue is looked for where it is by default.
    EXPECT_TRUE(r.err.starts_with("\r\nError in PLAVEN    Error number 3071\r\n"))
        << c.what << ": " << r.err;
    EXPECT_EQ(r.status, 255) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
  }
}

TEST(IoFault, AFailingCloseOfTheCatalogueMakesItUnusable) {
  ScratchDir dir, elsewhere;
  dir.write("PLAVEN.INP", CrLfFile({"        64"}));
  std::string header = "2 header", message = "-1 end of file";
  header.resize(78, ' ');
  message.resize(78, ' ');
  elsewhere.write("PLAVEN.ERR", header + "\r\n" + message + "\r\n");
  RunResult r = RunWithFault(dir, "FAULT_CLOSE_SUFFIX", "/PLAVEN.ERR",
                             {.env = {{"PLAVEN.ERR", elsewhere.file("PLAVEN.ERR")}}});
  EXPECT_EQ(r.err,
            "\r\nError at line 36 in PLAVEN    Error number -1"
            "\r\nError in reading error messages file\r\n");
  EXPECT_EQ(r.status, 252);
}

}  // namespace
}  // namespace e2e
