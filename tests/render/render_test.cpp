// plaven-render through its binary: its pictures against those of the three
// tools run one by one, frames whose job fails, bad lines of a list, the
// exit statuses, the pictures already there, the progress and the break.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include "job_run.h"

namespace {

using testing_support::OnTerminal;
using testing_support::RunJob;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScratchDir;

RunResult Render(const ScratchDir& dir, std::vector<std::string> args, RunOptions options = {}) {
  options.args = std::move(args);
  options.program = PLAVEN_RENDER_BINARY;
  return RunJob(dir, options);
}

RunResult Tool(const ScratchDir& dir, const char* program, std::vector<std::string> args) {
  return RunJob(dir, {.args = std::move(args), .program = program});
}

// The names in a directory, sorted, without "." and "..".
std::set<std::string> Names(const std::string& path) {
  std::set<std::string> names;
  if (DIR* dir = ::opendir(path.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    ::closedir(dir);
  }
  return names;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The words between `from` and `to` in `line`.
std::string Between(const std::string& line, const std::string& from, const std::string& to) {
  const std::size_t start = line.find(from);
  if (start == std::string::npos) return "";
  const std::size_t end = line.find(to, start + from.size());
  return line.substr(start + from.size(), end - start - from.size());
}

const std::vector<std::string> kSmall = {"--size", "64x32", "--max", "40"};

std::vector<std::string> With(std::vector<std::string> words,
                              const std::vector<std::string>& more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

// The picture, PLAVEN.INP and PLAVEN.BIN that plaven-inp, plaven and
// plaven-png make one by one from `input_words` and `picture_words`.
struct ByHand {
  std::string picture, parameters, result;
};
ByHand MakeByHand(const std::vector<std::string>& input_words,
                  const std::vector<std::string>& picture_words) {
  ScratchDir dir;
  EXPECT_EQ(Tool(dir, PLAVEN_INP_BINARY, input_words).status, 0);
  const RunResult job = Tool(dir, PLAVEN_BINARY, {});
  EXPECT_EQ(job.status, 1);
  EXPECT_EQ(Tool(dir, PLAVEN_PNG_BINARY, With(picture_words, {"-o", "by-hand.png"})).status, 0);
  return {dir.read("by-hand.png"), dir.read("PLAVEN.INP"), dir.read("PLAVEN.BIN")};
}

TEST(Render, TheFramesOfAZoomAreThePicturesOfTheThreeToolsByteForByte) {
  ScratchDir dir;
  // A variable that would send the job's result elsewhere is not passed on.
  const RunResult r = Render(dir,
                             With(kSmall, {"--palette", "fire", "--scale", "linear", "--zoom-to",
                                           "-0.5,0.5,0.1", "--frames", "3", "--keep", "kept"}),
                             {.env = {{"plaven.bin", dir.file("elsewhere.bin")}}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(dir.exists("elsewhere.bin"));
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"kept", "picture-0001.png",
                                                      "picture-0002.png", "picture-0003.png"}));

  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  double widths[3], xs[3], ys[3];
  for (int k = 0; k < 3; ++k) {
    const std::string name = "picture-000" + std::to_string(k + 1);
    SCOPED_TRACE(name);
    const std::string& line = lines[static_cast<std::size_t>(k)];
    ASSERT_EQ(line.rfind(name + ".png: 64 by 32, --center ", 0), 0u) << line;
    const std::string center = Between(line, "--center ", " ");
    const std::string width = Between(line, "--width ", ",");
    widths[k] = std::strtod(width.c_str(), nullptr);
    xs[k] = std::strtod(center.c_str(), nullptr);
    ys[k] = std::strtod(center.substr(center.find(',') + 1).c_str(), nullptr);

    const ByHand by_hand =
        MakeByHand(With(kSmall, {"--center", center, "--width", width}),
                   {"--palette", "fire", "--scale", "linear"});
    EXPECT_EQ(dir.read(name + ".png"), by_hand.picture);
    EXPECT_EQ(Names(dir.file("kept/" + name)),
              (std::set<std::string>{"PLAVEN.INP", "ZIRKO.DAT", "PLAVEN.BIN", "console.txt",
                                     "stop.txt"}));
    EXPECT_EQ(dir.read("kept/" + name + "/PLAVEN.INP"), by_hand.parameters);
    EXPECT_EQ(dir.read("kept/" + name + "/PLAVEN.BIN"), by_hand.result);
  }
  // From the first view to the last, the same factor each frame, each
  // frame scaled about one fixed point.
  EXPECT_EQ(xs[0], -0.75);
  EXPECT_EQ(ys[0], 0.0);
  EXPECT_EQ(widths[0], 3.5);
  EXPECT_EQ(xs[2], -0.5);
  EXPECT_EQ(ys[2], 0.5);
  EXPECT_EQ(widths[2], 0.1);
  EXPECT_NEAR(widths[1] / widths[0], widths[2] / widths[1], 1e-12);
  const double along = (widths[0] - widths[1]) / (widths[0] - widths[2]);
  EXPECT_NEAR((xs[1] - xs[0]) / (xs[2] - xs[0]), along, 1e-12);
  EXPECT_NEAR((ys[1] - ys[0]) / (ys[2] - ys[0]), along, 1e-12);
}

TEST(Render, ASequenceRunAgainMakesOnlyThePicturesThatAreNotThere) {
  ScratchDir dir;
  // The directory of the pictures is made.
  const std::vector<std::string> args =
      With(kSmall, {"--zoom-to", "-0.1,0.9,0.5", "--frames", "3", "-o", "zoom/z.png"});
  ASSERT_EQ(Render(dir, args).status, 0);
  const std::string second = dir.read("zoom/z-0002.png");
  dir.write("zoom/z-0001.png", "not a picture, but there");
  ::unlink(dir.file("zoom/z-0002.png").c_str());

  const RunResult r = Render(dir, args);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  // The pictures there are named first, then those made.
  EXPECT_EQ(lines[0], "zoom/z-0001.png: there already");
  EXPECT_EQ(lines[1], "zoom/z-0003.png: there already");
  EXPECT_EQ(lines[2].rfind("zoom/z-0002.png: 64 by 32, ", 0), 0u) << lines[2];
  EXPECT_EQ(dir.read("zoom/z-0001.png"), "not a picture, but there");
  EXPECT_EQ(dir.read("zoom/z-0002.png"), second);
  EXPECT_EQ(Names(dir.file("zoom")),
            (std::set<std::string>{"z-0001.png", "z-0002.png", "z-0003.png"}));
}

// A picture made again from the values it carries is the same picture.
TEST(Render, APictureMadeFromTheValuesOfAnotherIsTheSame) {
  ScratchDir dir;
  ASSERT_EQ(Render(dir, With(kSmall, {"--center", "-0.1,0.9", "--width", "0.4", "--nst", "5",
                                      "-o", "first.png"}))
                .status,
            0);
  const RunResult r = Render(dir, {"--from", "first.png", "-o", "again.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("again.png"), dir.read("first.png"));
}

TEST(Render, BadLinesAndFailingJobsOfAListLeaveTheOtherPicturesMade) {
  struct Line {
    const char* text;
    const char* reported;  // what standard error says of it; empty for a picture made
  };
  const Line kLines[] = {
      {"--size 64x32 --max 20", ""},
      {"--size 33x3 --force",
       "picture 2 (line 2), picture-0002.png: not made: the job ended with "
       "status 1:\n  Execution terminated : nx*ny mod nv >0 !!!???\n"},
      {"", nullptr},
      {"# a comment, no picture", nullptr},
      {"--bogus 1", "picture 3 (line 5), picture-0003.png: not made: unknown option --bogus\n"},
      {"--width -1", "picture 4 (line 6), picture-0004.png: not made: --width -1"},
      {"--palette none", "picture 5 (line 7), picture-0005.png: not made: no palette \"none\""},
      {"--max=30 -o named.png", ""},
      {"--keep elsewhere",
       "picture 7 (line 9), picture-0007.png: not made: --keep belongs on the command line"},
      {"-o named.png", "picture 8 (line 10), named.png: not made: another line makes named.png"},
  };
  ScratchDir dir;
  std::string list;
  for (const Line& line : kLines) list += std::string(line.text) + "\n";
  dir.write("views.txt", list);
  const RunResult r = Render(dir, {"--list", "views.txt", "--size", "32x32"});
  EXPECT_EQ(r.status, 1);
  for (const Line& line : kLines) {
    if (line.reported != nullptr && *line.reported != '\0') {
      EXPECT_NE(r.err.find(std::string("plaven-render: ") + line.reported), std::string::npos)
          << line.text << "\n"
          << r.err;
    }
  }
  EXPECT_NE(r.err.find("plaven-render: 6 of 8 pictures not made: 2, 3, 4, 5, 7, 8\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Names(dir.path()),
            (std::set<std::string>{"named.png", "picture-0001.png", "views.txt"}));
  // A line's options add to the command line's and override them.
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0].rfind("picture-0001.png: 64 by 32, ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("named.png: 32 by 32, ", 0), 0u) << lines[1];
  EXPECT_EQ(dir.read("picture-0001.png"),
            MakeByHand({"--size", "64x32", "--max", "20"}, {}).picture);
  EXPECT_EQ(dir.read("named.png"), MakeByHand({"--size", "32x32", "--max=30"}, {}).picture);
}

TEST(Render, ExitStatuses) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;  // a part of standard error
  };
  const Case kCases[] = {
      {With(kSmall, {"-o", "a.png"}), 0, ""},
      {{"--frames", "3"}, 2, "--zoom-to and --frames go together"},
      {{"--zoom-to", "0,0,1", "--frames", "1"}, 2, "--frames wants a whole number from 2"},
      {{"--zoom-to", "0,0", "--frames", "2"}, 2, "--zoom-to wants X,Y,W"},
      {{"--zoom-to", "0,0,1", "--frames", "2", "--rect", "-2,1,-1,1"}, 2, "not from --rect"},
      {{"--zoom-to", "0,0,1", "--frames", "2", "--from", "a.png"}, 2, "not from --from"},
      {{"--zoom-to", "0,0,1", "--frames", "2", "--list", "x"}, 2, "not both"},
      {{"--bogus"}, 2, "unknown option --bogus"},
      {{"--size", "big"}, 2, "--size wants NXxNY"},
      {{"--palette", "none"}, 2, "no palette"},
      {{"-o", "a.png", "--keep"}, 2, "--keep wants a value"},
      {{"--width", "-1", "-o", "a.png"}, 1, "a.png: not made: --width -1"},
      {{"--size", "33x3", "-o", "a.png"}, 1, "a.png: not made: --size 33x3"},
      {{"--size", "33x3", "--force", "-o", "a.png"}, 1, "nx*ny mod nv >0 !!!???"},
      {{"--list", "missing.txt"}, 1, "missing.txt"},
      {With(kSmall, {"--launcher", "/nonexistent/launcher"}), 1, "cannot run /nonexistent"},
  };
  for (const Case& c : kCases) {
    ScratchDir dir;
    const RunResult r = Render(dir, c.args);
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Nothing is left but the picture made, the scratch directory is gone
    // whatever the end.
    EXPECT_EQ(Names(dir.path()),
              c.status == 0 ? std::set<std::string>{"a.png"} : std::set<std::string>{});
  }
}

TEST(Render, AFailureReportOfTheJobIsShownAndItsResultKept) {
  ScratchDir dir;
  // Through a launcher found on PATH, which lets the job's result file
  // take 512 bytes of the 18432 it needs.
  const RunResult r = Render(dir, {"--size", "128x64", "--max", "20", "--launcher",
                                   "prlimit --fsize=512", "--keep", "kept", "-o", "big.png"});
  EXPECT_EQ(r.status, 1);
  // Without a catalogue the report has no message line.
  EXPECT_EQ(r.err,
            "plaven-render: big.png: not made: the job ended with status 255:\n"
            "  Error at line 143 in PLAVEN    Error number 3085\n");
  EXPECT_FALSE(dir.exists("big.png"));
  const std::string partial = dir.read("kept/big/PLAVEN.BIN");
  EXPECT_GT(partial.size(), 0u);
  EXPECT_LE(partial.size(), 512u);
}

// The job finds the message catalogue as it would in this directory,
// though it runs in the scratch directory: through a relative path in the
// variable, or in the directory itself.
TEST(Render, TheJobFindsTheCatalogueFromTheDirectoryOfTheRun) {
  // The shipped catalogue with one message changed, in the same columns.
  std::ifstream shipped(std::string(PLAVEN_SOURCE_DIR) + "/catalogue/PLAVEN.ERR", std::ios::binary);
  const std::string catalogue((std::istreambuf_iterator<char>(shipped)),
                              std::istreambuf_iterator<char>());
  struct Case {
    const char* place;  // where the catalogue is, from the run's directory
    std::vector<std::pair<std::string, std::string>> env;
  };
  const Case kCases[] = {
      {"cat/PLAVEN.ERR", {{"plaven.err", " cat/PLAVEN.ERR"}}},
      {"plaven.err", {}},
  };
  for (const Case& c : kCases) {
    ScratchDir dir;
    ::mkdir(dir.file("cat").c_str(), 0755);
    std::string changed = catalogue;
    const std::size_t at = changed.find("is the disk full?");
    ASSERT_NE(at, std::string::npos);
    changed.replace(at, 17, "is the disc full?");
    dir.write(c.place, changed);
    const RunResult r = Render(
        dir,
        {"--size", "128x64", "--max", "20", "--launcher", "prlimit --fsize=512", "-o", "big.png"},
        {.env = c.env, .find_catalogue = true});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error number 3085\n        a result record could not be written "
                         "whole: is the disc full?\n"),
              std::string::npos)
        << c.place << "\n"
        << r.err;
  }
}

// Through an MPI launcher the job runs on ranks, with the same pictures.
TEST(Render, ALauncherRunsTheJobOnRanksWithTheSamePictures) {
  if (!PLAVEN_WITH_RANKS) GTEST_SKIP() << "the job was built without MPI";
  if (::access("/usr/bin/mpirun", X_OK) != 0) GTEST_SKIP() << "mpirun is not installed";
  const std::vector<std::string> args =
      With(kSmall, {"--zoom-to", "-0.5,0.5,0.5", "--frames", "2"});
  ScratchDir alone, ranks;
  ASSERT_EQ(Render(alone, args).status, 0);
  // mpirun's wait for ranks that outlive rank 0 (none do) is left out.
  const RunResult r =
      Render(ranks,
             With(args, {"--launcher",
                         "/usr/bin/mpirun --allow-run-as-root --oversubscribe --bind-to "
                         "none --stdin none -q -np 2"}),
             {.env = {{"OMPI_MCA_odls_base_sigkill_timeout", "0"}}});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"picture-0001.png", "picture-0002.png"}) {
    EXPECT_EQ(ranks.read(name), alone.read(name)) << name;
  }
}

// The progress line: on a terminal while pictures are made, erased after
// them; nothing of it when standard error is a pipe.
TEST(Render, ShowsProgressOnATerminalOnly) {
  const std::vector<std::string> args =
      With(kSmall, {"--zoom-to", "-0.5,0.5,0.5", "--frames", "2"});
  {
    ScratchDir dir;
    const RunResult r = Render(dir, args, {.terminal = OnTerminal::Error});
    ASSERT_EQ(r.status, 0);
    const std::size_t first = r.terminal.find("0 of 2 done");
    const std::size_t second = r.terminal.find("1 of 2 done");
    ASSERT_NE(first, std::string::npos) << r.terminal;
    ASSERT_NE(second, std::string::npos) << r.terminal;
    EXPECT_LT(first, second);
    // The last thing on the terminal erases the line.
    const std::size_t erase = r.terminal.rfind("\x1b[");
    ASSERT_NE(erase, std::string::npos);
    EXPECT_GT(erase, second);
    EXPECT_EQ(r.terminal.substr(r.terminal.size() - 4), "D\x1b[K");
  }
  ScratchDir dir;
  const RunResult r = Render(dir, args);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// A break sent to plaven-render alone while a job runs: the job ends, the
// scratch directory goes, no picture is left, and plaven-render ends by
// the signal.
TEST(Render, ABreakEndsTheJobAndLeavesNoScratchFiles) {
  ScratchDir dir;
  // Points deep in the main cardioid, every one making all 32767 passes: far
  // more work than any machine does before the break.
  std::vector<std::string> words = {PLAVEN_RENDER_BINARY, "--size", "1024x1024", "--max", "32767",
                                    "--center",           "-0.2,0", "--width",   "0.2",   "-o",
                                    dir.file("deep.png")};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::string threads = "PLAVEN_THREADS=1";
  char* env[] = {threads.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, dir.file("said.txt").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t id = 0;
  ASSERT_EQ(posix_spawn(&id, argv[0], &actions, nullptr, argv.data(), env), 0);
  posix_spawn_file_actions_destroy(&actions);

  // The event: the job's first records are in its result file.
  std::string scratch;
  for (int look = 0; look < 600000 && scratch.empty(); ++look) {
    for (const std::string& name : Names(dir.path())) {
      if (name.rfind(".plaven-render-", 0) == 0 && !dir.read(name + "/PLAVEN.BIN").empty()) {
        scratch = name;
      }
    }
    ::usleep(100);
  }
  ASSERT_FALSE(scratch.empty()) << "the job never wrote a record";
  ::kill(id, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(id, &status, 0), id);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"said.txt"});
  EXPECT_EQ(dir.read("said.txt"),
            "plaven-render: " + dir.file("deep.png") +
                ": not made, stopped by a break\n"
                "plaven-render: stopped; the same command goes on with the pictures not made\n");
}

}  // namespace
