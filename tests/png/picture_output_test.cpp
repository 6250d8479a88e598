// Where and how plaven-png writes: only over a regular file, through links,
// keeping the old picture's permissions, under any name the system allows,
// and never with a success status for a picture or a summary that did not
// get out whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "png_test_files.h"

namespace {

using testing_support::ScratchDir;

// A 64 by 2 grid with its PLAVEN.INP: lines 1 to 9, NST on the last.
void WriteResult(const ScratchDir& dir) {
  dir.write("PLAVEN.INP", testing_support::ParameterFile({.nx = 64, .ny = 2}));
  // 64 * 2 = 128 values fill four records of 32, so PLAVEN.BIN comes to 4 * 72 = 288 bytes.
  dir.write("PLAVEN.BIN", png_testing::ResultRecords(std::vector<std::int16_t>(128, 3)));
}

// Follows links, so it tells of the file a link leads to. A failed stat gives 0, which no existing
// file has, since the type bits are part of the value.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// The permissions of a file created now, under the process's mask.
mode_t NewFileMode() {
  // The mask can be read only by setting it, so it is set to 0 and put back at once; a file made
  // by another thread in between would get too wide a mode. With a mask of 022 the result is 0666
  // & ~022 = 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Does not follow links: a link shows as S_IFLNK, and a regular file put in its place as S_IFREG.
mode_t LinkModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST(PictureOutput, OnlyARegularFileIsReplaced) {
  struct Case {
    const char* kind;
    int (*make)(const char* path);
  };
  const Case cases[] = {
      {"FIFO", [](const char* path) { return ::mkfifo(path, 0666); }},
      {"directory", [](const char* path) { return ::mkdir(path, 0777); }},
      // A device of its own, like /dev/null (root only).
      {"character device",
       [](const char* path) { return ::mknod(path, S_IFCHR | 0666, makedev(1, 3)); }},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteResult(dir);
    if (c.make(dir.file("out.png").c_str()) != 0) {
      // A FIFO or directory that cannot be made fails the test here; only the device may be passed
      // over.
      ASSERT_STREQ(c.kind, "character device") << "cannot make a " << c.kind;
      continue;  // not root: no device to make
    }
    const mode_t kind = LinkModeOf(dir.file("out.png")) & S_IFMT;
    // Through a link too: the link leads to the same file.
    ASSERT_EQ(::symlink("out.png", dir.file("link.png").c_str()), 0);
    for (const char* name : {"out.png", "link.png"}) {
      const testing_support::RunResult run = png_testing::RunPng(dir, {"-o", name});
      EXPECT_EQ(run.status, 1) << c.kind << " " << name;
      const std::string shown = std::string(name) == "out.png" ? "out.png" : "link.png (out.png)";
      EXPECT_EQ(run.err, "plaven-png: " + shown +
                             ": not a regular file; a picture replaces only a regular file\n")
          << c.kind;
      // A rename onto out.png would turn the FIFO or device into a regular file even in a run that
      // reports failure, so the type is compared with the one noted before.
      EXPECT_EQ(LinkModeOf(dir.file("out.png")) & S_IFMT, kind) << c.kind << " " << name;
      EXPECT_EQ(png_testing::FileNames(dir),
                (std::vector<std::string>{"PLAVEN.BIN", "PLAVEN.INP", "link.png", "out.png"}))
          << c.kind << " " << name;
    }
  }
}

TEST(PictureOutput, TheOldPicturesPermissionsAndLinksStay) {
  struct Case {
    const char* what;
    mode_t mode;        // of the picture already there; 0: none
    bool through_link;  // -o names a link to "real/pic.png"
  };
  const Case cases[] = {
      {"a private picture", 0600, false},
      {"a link to a picture", 0640, true},
      {"a link to no file yet", 0, true},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteResult(dir);
    std::filesystem::create_directory(dir.file("real"));
    const std::string target = dir.file("real/pic.png");
    if (c.mode != 0) {
      // The mode is set by chmod afterwards because the mask applies when a file is created but
      // not to chmod, so 0600 and 0640 hold exactly.
      dir.write("real/pic.png", "an older picture");
      ::chmod(target.c_str(), c.mode);
    }
    std::string name = "real/pic.png";
    if (c.through_link) {
      // A relative link is resolved from the directory that holds it, here the scratch directory.
      // In the third case it leads nowhere until the run makes pic.png.
      ASSERT_EQ(::symlink("real/pic.png", dir.file("link.png").c_str()), 0);
      name = "link.png";
    }
    const testing_support::RunResult run = png_testing::RunPng(dir, {"-o", name});
    ASSERT_EQ(run.status, 0) << c.what << ": " << run.err;
    EXPECT_TRUE(png_testing::ReadPicture(target).has_value()) << c.what;
    // Mode 0 stands for no older picture, so the mode expected then comes from the mask, which a
    // child process inherits.
    EXPECT_EQ(ModeOf(target) & 0777, c.mode != 0 ? c.mode : NewFileMode()) << c.what;
    if (c.through_link) {
      // A rename onto the link's own name would leave a regular file there instead of the link.
      EXPECT_TRUE(S_ISLNK(LinkModeOf(dir.file("link.png")))) << c.what;
    }
    // FileNames lists only the top of the scratch directory, so real is listed here to show a
    // temporary file left beside the target.
    std::vector<std::string> beside_target;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("real"))) {
      beside_target.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(beside_target, std::vector<std::string>{"pic.png"}) << c.what;
  }
}

TEST(PictureOutput, TheLongestNameTheSystemAllows) {
  ScratchDir dir;
  WriteResult(dir);
  // 251 + 4 = 255 bytes, the longest file name common Linux file systems take; a temporary name
  // made by adding to this one would be too long.
  const std::string name = std::string(251, 'p') + ".png";
  const testing_support::RunResult run = png_testing::RunPng(dir, {"-o", name});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(png_testing::ReadPicture(dir.file(name)).has_value());
  EXPECT_EQ(png_testing::FileNames(dir),
            (std::vector<std::string>{"PLAVEN.BIN", "PLAVEN.INP", name}));
}

TEST(PictureOutput, APictureCutByTheFileSizeLimitFailsAndLeavesNothing) {
  ScratchDir dir;
  WriteResult(dir);
  // 60 bytes cannot hold a whole PNG: the signature takes 8, IHDR 25 and IEND 12, and the 15 left
  // barely cover the 12 bytes of framing around the image data.
  const testing_support::RunResult run =
      png_testing::RunPng(dir, {}, {.file_size_limit = 60});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with("plaven-png: PLAVEN.PNG: cannot write the picture: ")) << run.err;
  EXPECT_EQ(png_testing::FileNames(dir), (std::vector<std::string>{"PLAVEN.BIN", "PLAVEN.INP"}));
}

TEST(PictureOutput, AReadErrorOnTheNstLineFailsTheRun) {
  ScratchDir dir;
  WriteResult(dir);
  // A bad block from the start of line 9 on.
  const std::string parameters = dir.read("PLAVEN.INP");
  std::size_t line_nine = 0;
  for (int line = 1; line < 9; ++line) line_nine = parameters.find("\r\n", line_nine) + 2;
  // The shim is preloaded and gets the file's suffix and the offset as text. The ASAN_OPTIONS
  // entry lets a sanitized program start although the shim is loaded before its runtime.
  const testing_support::RunResult run = png_testing::RunPng(
      dir, {},
      {.env = {{"LD_PRELOAD", FAULT_SHIM},
               {"ASAN_OPTIONS", "verify_asan_link_order=0"},
               {"FAULT_READ_SUFFIX", "/PLAVEN.INP"},
               {"FAULT_READ_FROM", std::to_string(line_nine)}}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "plaven-png: PLAVEN.INP: line 9 (NST): it cannot be read (error 3087)\n");
  EXPECT_FALSE(dir.exists("PLAVEN.PNG"));
}

TEST(PictureOutput, ASummaryThatCannotBeWrittenFailsTheRun) {
  struct Case {
    const char* what;
    testing_support::RunOptions options;
  };
  // A closed descriptor 1 makes writes fail with EBADF, /dev/full with ENOSPC; for buffered output
  // either may come to light only at the flush.
  const Case cases[] = {
      {"closed", {.closed_streams = {1}}},
      {"full", {.stdout_path = "/dev/full"}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteResult(dir);
    const testing_support::RunResult run = png_testing::RunPng(dir, {}, c.options);
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_TRUE(run.err.starts_with("plaven-png: standard output: ")) << c.what << ": " << run.err;
    // The picture itself was finished before the summary.
    EXPECT_TRUE(png_testing::ReadPicture(dir.file("PLAVEN.PNG")).has_value()) << c.what;
    // With descriptor 1 closed, the next file opened gets that number, and a summary sent there
    // could land in it. The readable picture and the unchanged 288 bytes speak against that.
    EXPECT_EQ(dir.read("PLAVEN.BIN").size(), 4u * 72) << c.what;
  }
}

}  // namespace
