// plaven-png's command line as every tool's: a value after a blank or an
// "=", --version, the picture named after the result file beside it.
#include <gtest/gtest.h>

#include <filesystem>

#include "png/options.h"
#include "png_test_files.h"

namespace {

using testing_support::ScratchDir;

// A 64 by 2 result and its PLAVEN.INP, in `dir` or its directory `sub`.
void WriteResult(const ScratchDir& dir, const std::string& result = "PLAVEN.BIN") {
  // Empty for a bare file name. Then no directory is made and PLAVEN.INP goes directly into `dir`.
  const std::string directory = std::filesystem::path(result).parent_path().string();
  if (!directory.empty()) std::filesystem::create_directories(dir.file(directory));
  dir.write((directory.empty() ? "" : directory + "/") + "PLAVEN.INP",
            testing_support::ParameterFile({.nx = 64, .ny = 2}));
  std::vector<std::int16_t> values(128);
  // Runs through -2 to 4, so that the picture has classes, unclassified points and escapes. For k
  // % 7 below 2 the unsigned subtraction wraps, and the cast brings it back to -2 or -1.
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<std::int16_t>(k % 7 - 2);
  dir.write(result, png_testing::ResultRecords(values));
}

TEST(PngConventions, EveryValueOptionTakesItsValueAfterAnEquals) {
  const std::vector<std::pair<std::string, std::string>> options = {
      {"--size", "64x2"}, {"--nst", "5"}, {"--palette", "fire"}, {"--scale", "histogram"},
      {"--npy", "values.npy"}};
  for (const auto& [option, value] : options) {
    // Two directories with the same input, so that neither run sees the other's output.
    ScratchDir blank, equals;
    WriteResult(blank);
    WriteResult(equals);
    const auto a = png_testing::RunPng(blank, {option, value, "-o", "p.png"});
    const auto b = png_testing::RunPng(equals, {option + "=" + value, "-o", "p.png"});
    EXPECT_EQ(a.status, 0) << option << ": " << a.err;
    EXPECT_EQ(b.status, 0) << option << "=: " << b.err;
    EXPECT_EQ(a.out, b.out) << option;
    // The names are compared first, since the loop below walks only one directory's files and
    // would miss an extra one in the other.
    EXPECT_EQ(png_testing::FileNames(blank), png_testing::FileNames(equals)) << option;
    for (const std::string& name : png_testing::FileNames(blank)) {
      EXPECT_EQ(blank.read(name), equals.read(name)) << option << ": " << name;
    }
  }
  ScratchDir dir;
  // An option that takes no value refuses one, and an option that needs a value refuses an empty
  // one. Both are usage errors, with status 2, and come up although the directory holds no result.
  EXPECT_EQ(png_testing::RunPng(dir, {"--partial=yes"}).status, 2);
  EXPECT_EQ(png_testing::RunPng(dir, {"--palette="}).status, 2);
}

TEST(PngConventions, VersionAndHelp) {
  // Left empty: neither option needs a result file.
  ScratchDir dir;
  const auto version = png_testing::RunPng(dir, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("plaven-png ") + PLAVEN_VERSION + "\n");
  const auto help = png_testing::RunPng(dir, {"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("-h, --help"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
}

TEST(PngConventions, ThePictureIsNamedAfterTheResultAndPutBesideIt) {
  struct Case {
    std::vector<std::string> args;
    std::string result;   // where the result file is
    std::string picture;  // where the picture must be
  };
  // A .bin ending is replaced in its own case, .BIN giving .PNG; other names get .png added. So
  // "odd.png" does not overwrite itself, and the dot in the directory "v1.2" is not taken for an
  // ending. -o overrides the name, and --npy without -o makes no picture, shown by an empty
  // `picture`.
  const Case cases[] = {
      {{}, "PLAVEN.BIN", "PLAVEN.PNG"},
      {{"out.bin"}, "out.bin", "out.png"},
      {{"runs/7/run.bin"}, "runs/7/run.bin", "runs/7/run.png"},
      {{"runs/DATA.BIN"}, "runs/DATA.BIN", "runs/DATA.PNG"},
      {{"result"}, "result", "result.png"},
      {{"v1.2/result"}, "v1.2/result", "v1.2/result.png"},
      {{"odd.png"}, "odd.png", "odd.png.png"},
      {{"out.bin", "-o", "elsewhere.png"}, "out.bin", "elsewhere.png"},
      {{"out.bin", "--npy", "out.npy"}, "out.bin", ""},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteResult(dir, c.result);
    // Taken before the run, so that anything the tool leaves behind shows up as a difference.
    const auto before = png_testing::FileNames(dir);
    const auto run = png_testing::RunPng(dir, c.args);
    ASSERT_EQ(run.status, 0) << c.result << ": " << run.err;
    if (c.picture.empty()) {
      EXPECT_FALSE(png_testing::ReadPicture(dir.file("out.png")).has_value()) << c.result;
      continue;
    }
    EXPECT_TRUE(png_testing::ReadPicture(dir.file(c.picture)).has_value()) << c.result;
    // The message names the picture by its path from the working directory, subdirectories
    // included.
    EXPECT_TRUE(run.out.starts_with(c.picture + ": 64 by 2 from ")) << run.out;
    // Nothing else is made beside the result.
    if (std::filesystem::path(c.picture).parent_path().empty()) {
      auto expected = before;
      expected.push_back(c.picture);
      // The new name was added at the end, and the lists are compared in order.
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(png_testing::FileNames(dir), expected) << c.result;
    }
  }
}

}  // namespace
