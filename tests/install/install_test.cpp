// An installation into a temporary prefix: what it holds, and the job it
// installs (and the rank program, when built) finds the installed message
// catalogue, also after the whole installation has moved elsewhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "job_run.h"

namespace {

using testing_support::CrLfFile;
using testing_support::RunJob;
using testing_support::RunResult;
using testing_support::ScratchDir;

bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Installs the build into `prefix`; returns cmake's exit status.
int Install(const std::string& prefix) {
  const std::string command = std::string("'") + CMAKE_COMMAND + "' --install '" +
                              PLAVEN_BUILD_DIR + "' --prefix '" + prefix + "' >/dev/null";
  return std::system(command.c_str());
}

// A report of an installed program (the job, or the rank program started
// alone), run without the variable and without a catalogue in its directory.
std::string ReportOfInstalledJob(const std::string& prefix, const std::string& program) {
  ScratchDir dir;
  dir.write("PLAVEN.INP", CrLfFile({"64"}));
  RunResult r = RunJob(dir, {.program = prefix + "/bin/" + program, .find_catalogue = true});
  EXPECT_EQ(r.status, 255) << program;
  return r.err;
}

TEST(Install, TheInstalledJobFindsTheInstalledCatalogueWhereverTheInstallationIs) {
  ScratchDir root;
  const std::string prefix = root.file("prefix");
  ASSERT_EQ(Install(prefix), 0);
  const char* const installed[] = {
      "bin/plaven",           "bin/plaven-png",           "bin/plaven-inp",
      "bin/plaven-render",    "share/plaven/PLAVEN.ERR", "share/man/man1/plaven.1",
      "share/man/man1/plaven-png.1", "share/man/man1/plaven-inp.1",
      "share/man/man1/plaven-render.1", "share/man/man5/plaven.5"};
  for (const char* file : installed) EXPECT_TRUE(IsFile(prefix + "/" + file)) << file;
  // The rank program, beside the job, where the job hands over to it.
  EXPECT_EQ(IsFile(prefix + "/bin/plaven-ranks"), PLAVEN_WITH_RANKS != 0);
  const std::string expected =
      "\r\nError at line 36 in PLAVEN    Error number -1\r\n"
      "      end of file: the input file has fewer lines than the job reads from it\r\n";
  std::vector<std::string> programs = {"plaven"};
  if (PLAVEN_WITH_RANKS) programs.push_back("plaven-ranks");
  for (const std::string& program : programs) {
    EXPECT_EQ(ReportOfInstalledJob(prefix, program), expected);
  }

  const std::string moved = root.file("moved");
  std::filesystem::rename(prefix, moved);
  for (const std::string& program : programs) {
    EXPECT_EQ(ReportOfInstalledJob(moved, program), expected);
  }
  // plaven-render runs the job installed beside it.
  ScratchDir dir;
  const RunResult render = RunJob(
      dir, {.args = {"--size", "32x32", "--max", "10"}, .program = moved + "/bin/plaven-render"});
  EXPECT_EQ(render.status, 0) << render.err;
  EXPECT_TRUE(IsFile(dir.file("picture.png")));
}

}  // namespace
