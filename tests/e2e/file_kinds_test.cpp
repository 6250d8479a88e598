// The job's files as a Unix system has them: paths from the environment,
// names in another letter case, read-only files whoever runs the job,
// directories, devices and FIFOs.
#include <sys/stat.h>

#include "e2e.h"

namespace e2e {
namespace {

const std::string kSteps = CrLfFile({"2.0", "1.0", "0.5"});
const std::string kTraceLine = "Called at PLAVEN   + 0x002FE\r\n";

std::string LoaderReport(int error) {
  return "\r\nError at line 177 in RDSTEPS   Error number " + std::to_string(error) + "\r\n" +
         kTraceLine;
}

// The job's default names find a file of another letter case in the current
// directory; a path from the environment names exactly the file it holds.
TEST(FileKinds, ARedirectedPathIsUsedAsWritten) {
  struct Case {
    const char* variable;
    const char* target;  // in the other directory, named by the variable
    const char* other;   // beside it, the same name in upper case
    std::string other_bytes;
    int status;
    std::string err;
  };
  const std::string params = ParameterFile(Params{});
  const Case cases[] = {
      {"PLAVEN.BIN", "out.bin", "OUT.BIN", "old result", 1, kNormalStop},
      // The variable's file is missing: the open creates it empty.
      {"PLAVEN.INP", "run.inp", "RUN.INP", params, 255, Report(35, "PLAVEN  ", -1)},
      {"ZIRKO.DAT", "steps.dat", "STEPS.DAT", kSteps, 255, LoaderReport(-1)},
  };
  for (const Case& c : cases) {
    ScratchDir dir, elsewhere;
    WriteWorkedGrid(dir);
    elsewhere.write(c.other, c.other_bytes);
    RunResult r = RunJob(dir, {.env = {{c.variable, elsewhere.file(c.target)}}});
    EXPECT_EQ(r.status, c.status) << c.variable;
    EXPECT_EQ(r.err, c.err) << c.variable;
    EXPECT_EQ(elsewhere.read(c.other), c.other_bytes) << c.variable;
    ASSERT_TRUE(elsewhere.exists(c.target)) << c.variable;
    EXPECT_EQ(elsewhere.read(c.target).size(), c.status == 1 ? 144u : 0u) << c.variable;
  }
}

TEST(FileKinds, TheJobsOwnNamesFindAFileInAnotherLetterCase) {
  ScratchDir dir;
  dir.write("plaven.inp", ParameterFile(Params{}));
  dir.write("Zirko.Dat", kSteps);
  dir.write("plaven.bin", "old");
  RunResult r = RunJob(dir);
  EXPECT_EQ(r.err, kNormalStop);
  EXPECT_EQ(r.out, ConsoleLines(WorkedGridConsole()) + "\r\n");
  EXPECT_FALSE(dir.exists("PLAVEN.BIN"));
  EXPECT_EQ(dir.read("plaven.bin").size(), 144u);
}

// A regular file with no write bit is read-only for root too.
TEST(FileKinds, ReadOnlyFilesFailTheirFirstUseWhoeverRunsTheJob) {
  struct Case {
    const char* file;
    int status;
    std::string err;
    std::size_t console_lines;
  };
  const Case cases[] = {
      {"PLAVEN.INP", 255, Report(35, "PLAVEN  ", 3012), 1},
      {"ZIRKO.DAT", 255, LoaderReport(3012), 8},
      {"PLAVEN.BIN", 255, Report(143, "PLAVEN  ", 3012), 9},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteWorkedGrid(dir);
    if (std::string(c.file) == "PLAVEN.BIN") dir.write("PLAVEN.BIN", "old");
    const std::string before = dir.read(c.file);
    ::chmod(dir.file(c.file).c_str(), 0444);
    RunResult r = RunJob(dir);
    EXPECT_EQ(r.status, c.status) << c.file;
    EXPECT_EQ(r.err, c.err) << c.file;
    EXPECT_EQ(r.out, ConsoleLines(Prefix(WorkedGridConsole(), c.console_lines)) + "\r\n")
        << c.file;
    EXPECT_EQ(dir.read(c.file), before) << c.file;
  }
}

// A re-run cuts the existing result file and writes into it: the same
// file, whatever other names it has, with its own permissions.
TEST(FileKinds, ARerunWritesIntoTheExistingResultFileItself) {
  ScratchDir dir;
  WriteWorkedGrid(dir);
  dir.write("PLAVEN.BIN", std::string(1000, 'o'));
  ASSERT_EQ(::chmod(dir.file("PLAVEN.BIN").c_str(), 0604), 0);
  ASSERT_EQ(::link(dir.file("PLAVEN.BIN").c_str(), dir.file("OTHER.BIN").c_str()), 0);
  struct stat before, after;
  ASSERT_EQ(::stat(dir.file("PLAVEN.BIN").c_str(), &before), 0);
  RunResult r = RunJob(dir);
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(::stat(dir.file("PLAVEN.BIN").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0604u);
  EXPECT_EQ(dir.read("PLAVEN.BIN").size(), 144u);
  EXPECT_EQ(dir.read("OTHER.BIN"), dir.read("PLAVEN.BIN"));
}

// The catalogue as a directory is no file at all; a device or a FIFO opens
// and is judged by what it reads.
TEST(FileKinds, CataloguesThatAreNotRegularFiles) {
  const std::string at36 = "\r\nError at line 36 in PLAVEN    Error number -1\r\n";
  struct Case {
    const char* what;
    std::string path;  // empty: a directory or FIFO made in the run's directory
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"directory", "", 255, at36},
      {"FIFO", "", 252, at36 + "Error in reading error messages file\r\n"},
      {"/dev/null", "/dev/null", 252, at36 + "Error in reading error messages file\r\n"},
      {"/dev/zero", "/dev/zero", 252, at36 + "Error in reading error messages file\r\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.write("PLAVEN.INP", CrLfFile({"        64"}));
    std::string path = c.path;
    if (path.empty()) {
      path = dir.file("catalogue");
      if (std::string(c.what) == "directory") {
        ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
      } else {
        ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
      }
    }
    RunResult r = RunJob(dir, {.env = {{"PLAVEN.ERR", path}}, .kill_after_ms = 20000});
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.out, ConsoleLines({kBanner}) + "\r\n") << c.what;
  }
}

// Input files that are FIFOs without a writer read as failing at once;
// /dev/null takes the records.
TEST(FileKinds, FifosAndDevicesAsTheJobsFiles) {
  struct Case {
    const char* file;
    std::string fifo_or_device;  // empty: a FIFO made in place of the file
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"PLAVEN.INP", "", 255, Report(35, "PLAVEN  ", 3087)},
      {"ZIRKO.DAT", "", 255, LoaderReport(3087)},
      {"PLAVEN.BIN", "/dev/null", 1, kNormalStop},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteWorkedGrid(dir);
    RunOptions options{.kill_after_ms = 20000};
    if (c.fifo_or_device.empty()) {
      ::unlink(dir.file(c.file).c_str());
      ASSERT_EQ(::mkfifo(dir.file(c.file).c_str(), 0666), 0);
    } else {
      options.env = {{c.file, c.fifo_or_device}};
    }
    RunResult r = RunJob(dir, options);
    EXPECT_EQ(r.status, c.status) << c.file;
    EXPECT_EQ(r.err, c.err) << c.file;
  }
}

// A directory where one of the job's files is expected is no file: the open
// finds none and cannot create one, so the job stops with its own text.
TEST(FileKinds, ADirectoryInPlaceOfAFileStopsTheJob) {
  struct Case {
    const char* file;
    std::size_t console_lines;
    std::string stop;
  };
  const Case cases[] = {
      {"PLAVEN.INP", 0, "error opening infile plaven.inp"},
      {"ZIRKO.DAT", 8, "error opening infile ZIRKO.DAT"},
      {"PLAVEN.BIN", 9, "error opening outfile plaven.bin"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteWorkedGrid(dir);
    ::unlink(dir.file(c.file).c_str());
    ASSERT_EQ(::mkdir(dir.file(c.file).c_str(), 0777), 0);
    RunResult r = RunJob(dir);
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.err, StopMessage(c.stop)) << c.file;
    const std::string console = ConsoleLines(Prefix(WorkedGridConsole(), c.console_lines));
    EXPECT_EQ(r.out, c.console_lines == 0 ? "" : console + "\r\n") << c.file;
  }
}

}  // namespace
}  // namespace e2e
