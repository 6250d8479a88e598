// plaven-inp and the file system: refusals named by the option as typed,
// empty files the job left, directories that are not there, and the pair
// of input files written whole or not at all, whatever fails on the way.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "job_run.h"

namespace {

using testing_support::RunJob;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScratchDir;

RunResult RunInp(const ScratchDir& dir, std::vector<std::string> args, RunOptions options = {}) {
  options.args = std::move(args);
  options.program = PLAVEN_INP_BINARY;
  return RunJob(dir, options);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The names in a directory, "." and ".." left out.
std::set<std::string> Names(const ScratchDir& dir) {
  std::set<std::string> names;
  DIR* d = ::opendir(dir.path().c_str());
  while (const dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  ::closedir(d);
  return names;
}

TEST(InpRefusals, WhatTheJobCannotUseIsRefusedNamingTheOptionAsTyped) {
  struct Case {
    std::vector<std::string> args;
    std::string said;   // standard error starts with it
    int forced_status;  // with --force added: what the job cannot use is written
  };
  const Case cases[] = {
      {{"--max", "100000"}, "--max 100000: MAX 100000 is used as a 16-bit pass count", 0},
      {{"--max=0"}, "--max 0: MAX 0 is used as a 16-bit pass count", 0},
      {{"--max", "32768"}, "--max 32768: MAX 32768", 0},
      {{"--size", "33x33"},
       "--size 33x33: NX*NY = 1089 is not a multiple of 32: the job stops at once", 0},
      {{"--size=65536x65536"}, "--size 65536x65536: NX*NY = 4294967296 is beyond 2147483647", 0},
      {{"--rmax", "1e39"}, "--rmax 1e39: RMAX is beyond the 32-bit range", 1},
      {{"--rect", "-1e39,0,0,1"}, "--rect -1e39,0,0,1: a corner is beyond the 32-bit range", 1},
      {{"--steps=2,1,-4e38"}, "--steps 2,1,-4e38: a threshold is beyond the 32-bit range", 1},
      {{"--center", "3e38,0", "--width", "1e38"},
       "--center 3e38,0 --width 1e38: the rectangle is beyond the 32-bit range", 1},
      {{"--centre=-3e38,0", "--width=1e38"},
       "--centre -3e38,0 --width 1e38: the rectangle is beyond the 32-bit range", 1},
      {{"--max", "99999999999"}, "--max 99999999999: MAX 99999999999 is outside", 1},
      {{"--size", "0x480"}, "--size 0x480: NX 0 is outside 1 to 2147483647", 1},
      {{"--width=-1"}, "--width -1: the width must be above 0", 1},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const RunResult refused = RunInp(dir, c.args);
    EXPECT_EQ(refused.status, 1) << c.said;
    EXPECT_TRUE(refused.err.starts_with("plaven-inp: " + c.said)) << refused.err;
    EXPECT_EQ(c.forced_status == 0, Contains(refused.err, "give --force")) << refused.err;
    EXPECT_TRUE(Names(dir).empty()) << c.said;

    std::vector<std::string> forced = c.args;
    forced.push_back("--force");
    const RunResult written = RunInp(dir, forced);
    EXPECT_EQ(written.status, c.forced_status) << c.said << "\n" << written.err;
    EXPECT_EQ(dir.exists("PLAVEN.INP"), c.forced_status == 0) << c.said;
  }
}

TEST(InpRefusals, AnEmptyInputFileIsTakenAsMissingAndSaidSo) {
  // The job, run where nothing is, leaves an empty PLAVEN.INP behind.
  ScratchDir dir;
  EXPECT_EQ(RunJob(dir).status, 255);
  ASSERT_EQ(dir.read("PLAVEN.INP"), "");

  const RunResult check = RunInp(dir, {"--check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_TRUE(Contains(check.out, "PLAVEN.INP: empty, as the job leaves a missing one"))
      << check.out;
  EXPECT_TRUE(Contains(check.err, "PLAVEN.INP is empty, as the job leaves a missing one"))
      << check.err;

  const RunResult written = RunInp(dir, {"--size", "64x48"});
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_TRUE(Contains(written.out, "PLAVEN.INP was empty, as the job leaves a missing one: "
                                    "taken as missing"))
      << written.out;
  EXPECT_NE(dir.read("PLAVEN.INP"), "");

  // An empty ZIRKO.DAT the same; one with anything in it is kept.
  ScratchDir steps;
  steps.write("ZIRKO.DAT", "");
  EXPECT_EQ(RunInp(steps, {}).status, 0);
  EXPECT_NE(steps.read("ZIRKO.DAT"), "");
  ScratchDir kept;
  kept.write("ZIRKO.DAT", "\r\n");
  EXPECT_EQ(RunInp(kept, {}).status, 1);
  EXPECT_EQ(kept.read("ZIRKO.DAT"), "\r\n");
}

TEST(InpRefusals, SaysWhichPartOfADirectoryPathIsMissing) {
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const Case cases[] = {
      {{"a/b/c"},
       "cannot enter the directory a/b/c: a does not exist (only the last directory of a path "
       "is made)"},
      {{"made/b"}, "cannot enter the directory made/b: cannot make made/b: Permission denied"},
      {{"file/x"}, "cannot enter the directory file/x: file is not a directory"},
      {{"--check", "new"}, "cannot enter the directory new: new does not exist"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.write("file", "");
    ::mkdir(dir.file("made").c_str(), 0755);
    ::chmod(dir.file("made").c_str(), 0555);
    const RunResult r = RunInp(dir, c.args, {.unprivileged = c.args[0] == "made/b"});
    if (c.args[0] == "made/b" && !testing_support::CanRunUnprivileged()) continue;
    EXPECT_EQ(r.status, 1) << c.said;
    EXPECT_EQ(r.err, "plaven-inp: " + c.said + "\n");
  }
  ScratchDir dir;
  EXPECT_EQ(RunInp(dir, {"new"}).status, 0);
  EXPECT_TRUE(dir.exists("new/PLAVEN.INP"));
}

// An old pair, and the new pair a run with `kArgs` writes where nothing is.
const std::vector<std::string> kArgs = {"--size", "64x48", "--force"};
const std::string kOldParameters = "old parameters\r\n";
const std::string kOldSteps = "old thresholds\r\n";

struct Pair {
  std::string parameters, steps;
};

Pair NewPair() {
  ScratchDir dir;
  EXPECT_EQ(RunInp(dir, kArgs).status, 0);
  return {dir.read("PLAVEN.INP"), dir.read("ZIRKO.DAT")};
}

// After a run over the old pair: the new pair and status 0, or the old pair
// and status 1 with the reason; and no other file left.
void ExpectAllOrNothing(const ScratchDir& dir, const RunResult& r, const Pair& fresh,
                        const std::string& what) {
  const std::string parameters = dir.read("PLAVEN.INP"), steps = dir.read("ZIRKO.DAT");
  if (r.status == 0) {
    EXPECT_EQ(parameters, fresh.parameters) << what;
    EXPECT_EQ(steps, fresh.steps) << what;
  } else {
    EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
    EXPECT_EQ(parameters, kOldParameters) << what;
    EXPECT_EQ(steps, kOldSteps) << what;
    EXPECT_TRUE(Contains(r.err, "no file was changed")) << what << "\n" << r.err;
  }
  std::set<std::string> names = Names(dir);
  names.erase("fault.log");
  // Only a removal that fails leaves a temporary file behind, and it is
  // named.
  if (what.find(": unlink") != std::string::npos && names.size() == 3) {
    std::erase_if(names, [&](const std::string& name) {
      return name.starts_with('.') && Contains(r.err, "warning: cannot remove " + name);
    });
  }
  EXPECT_EQ(names, (std::set<std::string>{"PLAVEN.INP", "ZIRKO.DAT"})) << what;
}

void WriteOldPair(const ScratchDir& dir) {
  dir.write("PLAVEN.INP", kOldParameters);
  dir.write("ZIRKO.DAT", kOldSteps);
}

TEST(InpAllOrNothing, EveryFileSizeLimit) {
  const Pair fresh = NewPair();
  const long long largest =
      static_cast<long long>(std::max(fresh.parameters.size(), fresh.steps.size()));
  for (long long limit = 0; limit <= largest; ++limit) {
    ScratchDir dir;
    WriteOldPair(dir);
    const RunResult r = RunInp(dir, kArgs, {.file_size_limit = limit});
    const std::string what = "ulimit -f " + std::to_string(limit) + " bytes";
    ExpectAllOrNothing(dir, r, fresh, what);
    EXPECT_EQ(r.status, limit == largest ? 0 : 1) << what;
    if (r.status == 1) {
      EXPECT_TRUE(Contains(r.err, "File too large")) << r.err;
    }
  }
}

TEST(InpAllOrNothing, AFullDiskAndEveryFailingCall) {
  const Pair fresh = NewPair();
  for (const char* full : {".PLAVEN.INP.", ".ZIRKO.DAT."}) {
    ScratchDir dir;
    WriteOldPair(dir);
    const RunResult r =
        RunInp(dir, kArgs, {.env = {{"LD_PRELOAD", FAULT_SHIM}, {"FAULT_FULL_NAME", full},
                                    {"ASAN_OPTIONS", "verify_asan_link_order=0"}}});
    ExpectAllOrNothing(dir, r, fresh, full);
    EXPECT_TRUE(Contains(r.err, "No space left on device")) << r.err;
  }
  // The k-th system call fails, for every k until one beyond the last;
  // and again where the file system cannot swap two names, so that the old
  // file keeps a second name until the new one is in place.
  for (const bool swaps : {true, false}) {
    for (int k = 1;; ++k) {
      ScratchDir dir;
      WriteOldPair(dir);
      const std::string log = dir.file("fault.log");
      RunOptions options = {.env = {{"LD_PRELOAD", FAULT_SHIM},
                                    {"FAULT_COUNTDOWN", std::to_string(k)},
                                    {"FAULT_COUNTDOWN_LOG", log},
                                    {"ASAN_OPTIONS", "verify_asan_link_order=0"}}};
      if (!swaps) options.env.push_back({"FAULT_NO_SWAP", "1"});
      const RunResult r = RunInp(dir, kArgs, options);
      const std::string what = std::string(swaps ? "" : "no swap, ") + "call " +
                               std::to_string(k) + ": " +
                               (dir.exists("fault.log") ? dir.read("fault.log") : "none");
      // Reading the new files back may fail after they are in place: that
      // run has written them and says what it could not read.
      ExpectAllOrNothing(dir, r, fresh, what);
      if (!dir.exists("fault.log")) {
        EXPECT_EQ(r.status, 0) << what << r.err;
        EXPECT_GT(k, 10) << "too few calls counted";
        break;
      }
    }
  }
}

TEST(InpAllOrNothing, ATargetThatIsNoRegularFileIsRefused) {
  struct Case {
    const char* what;
    void (*make)(const ScratchDir&);
  };
  const Case cases[] = {
      {"a FIFO", [](const ScratchDir& d) { ::mkfifo(d.file("ZIRKO.DAT").c_str(), 0644); }},
      {"a directory", [](const ScratchDir& d) { ::mkdir(d.file("ZIRKO.DAT").c_str(), 0755); }},
      {"a link to a device",
       [](const ScratchDir& d) { ::symlink("/dev/null", d.file("ZIRKO.DAT").c_str()); }},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.write("PLAVEN.INP", kOldParameters);
    c.make(dir);
    const RunResult r = RunInp(dir, kArgs, {.kill_after_ms = 60000});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_TRUE(Contains(r.err, "ZIRKO.DAT")) << r.err;
    EXPECT_TRUE(Contains(r.err, "not a regular file")) << r.err;
    EXPECT_EQ(dir.read("PLAVEN.INP"), kOldParameters) << c.what;
    EXPECT_EQ(Names(dir).size(), 2u) << c.what;
  }
  // A link to a regular file stays a link; the file behind it is replaced.
  ScratchDir dir;
  WriteOldPair(dir);
  dir.write("theirs.dat", kOldSteps);
  ::unlink(dir.file("ZIRKO.DAT").c_str());
  ASSERT_EQ(::symlink("theirs.dat", dir.file("ZIRKO.DAT").c_str()), 0);
  ASSERT_EQ(RunInp(dir, kArgs).status, 0);
  struct stat st;
  ASSERT_EQ(::lstat(dir.file("ZIRKO.DAT").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(dir.read("theirs.dat"), NewPair().steps);
}

TEST(InpAllOrNothing, AFileAVariableSendsElsewhereIsReplacedThere) {
  ScratchDir dir, elsewhere;
  WriteOldPair(dir);
  elsewhere.write("steps.dat", kOldSteps);
  const RunResult r =
      RunInp(dir, kArgs, {.env = {{"ZIRKO.DAT", elsewhere.file("steps.dat")}}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(elsewhere.read("steps.dat"), NewPair().steps);
  EXPECT_EQ(dir.read("ZIRKO.DAT"), kOldSteps);
  EXPECT_EQ(Names(elsewhere), std::set<std::string>{"steps.dat"});
  EXPECT_EQ(Names(dir), (std::set<std::string>{"PLAVEN.INP", "ZIRKO.DAT"}));
}

TEST(InpAllOrNothing, AClosedOutputEndsWithStatus1AfterTheFilesAreWritten) {
  ScratchDir dir;
  const RunResult r = RunInp(dir, kArgs, {.stdout_broken_pipe = true});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "standard output")) << r.err;
  EXPECT_EQ(dir.read("PLAVEN.INP"), NewPair().parameters);
}

}  // namespace
