// plaven started by a launcher as one of several ranks: it replaces itself
// with plaven-ranks from its own directory, or, when that program is not
// there or cannot be run, ends before its first statement with one line and
// status 2. Started otherwise it is the job, whatever lies beside it. The
// job itself needs no MPI library.
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// A copy of the job in a directory of its own, with or without something
// named plaven-ranks beside it.
class LonePlaven {
 public:
  LonePlaven() { fs::copy_file(PLAVEN_BINARY, program()); }
  std::string program() const { return dir_.file("plaven"); }
  std::string rank_program() const { return dir_.file("plaven-ranks"); }
  void PutRankProgram(const std::string& text, fs::perms mode) const {
    dir_.write("plaven-ranks", text);
    fs::permissions(rank_program(), mode);
  }

 private:
  ScratchDir dir_;
};

using Env = std::vector<std::pair<std::string, std::string>>;

std::string Refusal(const std::string& program, const std::string& reason) {
  return "plaven: started as one of several ranks, but the rank program " + program +
         " cannot be run (" + reason + "); a build with MPI installs it beside plaven\n";
}

TEST(RankHandOver, WithoutARunnableRankProgramTheJobDoesNotStart) {
  enum class Beside { kNothing, kNotExecutable, kDirectory };
  struct Case {
    const char* name;
    Env env;
    Beside beside;
    const char* reason;
    std::string old_result = {};  // PLAVEN.BIN before the run, when not empty
  };
  const Case cases[] = {
      {"missing", {{"OMPI_COMM_WORLD_SIZE", "2"}}, Beside::kNothing, "No such file or directory"},
      {"not executable", {{"PMI_SIZE", "4"}}, Beside::kNotExecutable, "Permission denied", "old"},
      {"a directory", {{"OMPI_COMM_WORLD_SIZE", "3"}}, Beside::kDirectory, "Permission denied"},
  };
  for (const Case& c : cases) {
    LonePlaven lone;
    if (c.beside == Beside::kNotExecutable) {
      lone.PutRankProgram("#!/bin/sh\nexit 0\n", fs::perms::owner_read | fs::perms::owner_write);
    } else if (c.beside == Beside::kDirectory) {
      fs::create_directory(lone.rank_program());
    }
    ScratchDir dir;
    WriteWorkedGrid(dir);
    if (!c.old_result.empty()) dir.write("PLAVEN.BIN", c.old_result);
    const std::string inp = dir.read("PLAVEN.INP");
    const std::string dat = dir.read("ZIRKO.DAT");
    const RunResult r = RunJob(dir, {.env = c.env, .program = lone.program()});
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, Refusal(lone.rank_program(), c.reason)) << c.name;
    EXPECT_EQ(dir.read("PLAVEN.INP"), inp) << c.name;
    EXPECT_EQ(dir.read("ZIRKO.DAT"), dat) << c.name;
    if (c.old_result.empty()) {
      EXPECT_FALSE(dir.exists("PLAVEN.BIN")) << c.name;
    } else {
      EXPECT_EQ(dir.read("PLAVEN.BIN"), c.old_result) << c.name;
    }
  }
}

TEST(RankHandOver, OnlyAWorldOfSeveralRanksHandsOver) {
  struct Case {
    Env env;
    bool as_ranks;
  };
  // The launcher's own variable counts first; one that is not a number
  // counts as not set.
  const Case cases[] = {
      {{}, false},
      {{{"OMPI_COMM_WORLD_SIZE", "1"}}, false},
      {{{"PMI_SIZE", "1"}}, false},
      {{{"OMPI_COMM_WORLD_SIZE", "0"}}, false},
      {{{"OMPI_COMM_WORLD_SIZE", ""}}, false},
      {{{"OMPI_COMM_WORLD_SIZE", "1"}, {"PMI_SIZE", "2"}}, false},
      {{{"OMPI_COMM_WORLD_SIZE", "2x"}}, false},
      {{{"OMPI_COMM_WORLD_SIZE", "2"}}, true},
      {{{"PMI_SIZE", "16"}}, true},
      {{{"OMPI_COMM_WORLD_SIZE", "x"}, {"PMI_SIZE", "2"}}, true},
  };
  LonePlaven lone;
  for (const Case& c : cases) {
    std::string name;
    for (const auto& [variable, value] : c.env) name += variable + "=" + value + " ";
    ScratchDir dir;
    WriteWorkedGrid(dir);
    const RunResult r = RunJob(dir, {.env = c.env, .program = lone.program()});
    if (c.as_ranks) {
      EXPECT_EQ(r.status, 2) << name;
      EXPECT_EQ(r.err, Refusal(lone.rank_program(), "No such file or directory")) << name;
      EXPECT_FALSE(dir.exists("PLAVEN.BIN")) << name;
    } else {
      EXPECT_EQ(r.status, 1) << name;
      EXPECT_EQ(r.err, kNormalStop) << name;
      EXPECT_EQ(r.out, ConsoleLines(WorkedGridConsole()) + "\r\n") << name;
      EXPECT_TRUE(dir.exists("PLAVEN.BIN")) << name;
    }
  }
}

TEST(RankHandOver, TheRankProgramTakesOverTheSameProcessArgumentsAndEnvironment) {
  // A stand-in that shows what it was given: its parent (the test itself,
  // when plaven replaced itself rather than starting a child), its
  // arguments, and the environment it was started with (names with a dot
  // included, which a shell leaves out of its own).
  LonePlaven lone;
  lone.PutRankProgram(
      "#!/bin/sh\nprintf '%s\\n' \"$PPID\" \"$@\"\ntr '\\0' '\\n' </proc/$$/environ\nexit 7\n",
      fs::perms::owner_all);
  ScratchDir dir;
  WriteWorkedGrid(dir);
  const Env env = {{"OMPI_COMM_WORLD_SIZE", "2"},
                   {"OMPI_COMM_WORLD_RANK", "1"},
                   {"PLAVEN_THREADS", "3"},
                   {"PLAVEN.BIN", "/elsewhere/run7.bin"}};
  const RunResult r = RunJob(dir, {.args = {"/R", "2048"}, .env = env, .program = lone.program()});
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.err, "");
  const std::string head = std::to_string(::getpid()) + "\n/R\n2048\n";
  EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
  for (const auto& [name, value] : env) {
    EXPECT_NE(r.out.find("\n" + name + "=" + value + "\n"), std::string::npos) << name;
  }
  EXPECT_FALSE(dir.exists("PLAVEN.BIN"));
}

TEST(RankHandOver, TheJobNeedsNoMpiLibrary) {
  // The libraries the dynamic loader must load for the job: none of MPI's,
  // so that a run no launcher started never pays for them.
  const std::string command = "readelf -d '" + std::string(PLAVEN_BINARY) + "' 2>/dev/null";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // Lines such as " 0x...01 (NEEDED)   Shared library: [libc.so.6]".
  std::vector<std::string> needed;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    const std::string text = line;
    if (text.find("(NEEDED)") == std::string::npos) continue;
    const std::size_t open = text.find('[');
    const std::size_t close = text.rfind(']');
    if (open != text.npos && close != text.npos && close > open) {
      needed.push_back(text.substr(open + 1, close - open - 1));
    }
  }
  ::pclose(pipe);
  if (needed.empty()) GTEST_SKIP() << "readelf is not installed";
  bool has_libc = false;
  for (const std::string& library : needed) {
    has_libc |= library.rfind("libc.so", 0) == 0;
    for (const char* mpi : {"libmpi", "libopen-rte", "libopen-pal", "libpmix", "libhwloc"}) {
      EXPECT_EQ(library.find(mpi), std::string::npos) << library;
    }
  }
  EXPECT_TRUE(has_libc) << "the job's needed libraries were not read";
}

}  // namespace
}  // namespace e2e
