// What a picture says of its run: the text chunks read back, and the input
// files plaven-inp writes again from them, which make the same result.
#include <gtest/gtest.h>

#include <map>

#include "inp/inp.h"
#include "png_test_files.h"

namespace {

using testing_support::RunJob;
using testing_support::RunResult;
using testing_support::ScratchDir;

// Uses the job's runner with only the program exchanged, so plaven-inp also works inside the
// scratch directory.
RunResult RunInp(const ScratchDir& dir, std::vector<std::string> args) {
  return RunJob(dir, {.args = std::move(args), .program = PLAVEN_INP_BINARY});
}

// Keyed by chunk name and thus sorted by it; of chunks with the same name the last one read stays.
std::map<std::string, std::string> Texts(const std::string& picture) {
  std::map<std::string, std::string> texts;
  for (const auto& [key, text] : inp::ReadPictureTexts(picture)) texts[key] = text;
  return texts;
}

TEST(PictureTexts, CarryTheRunAndWriteItsInputsAgain) {
  ScratchDir run;
  ASSERT_EQ(RunInp(run, {"--size", "64x48", "--center", "-0.743643887,0.131825904", "--width",
                         "0.01", "--max", "300", "--rmax", "10", "--steps", "4,2.5,1e-3"})
                .status,
            0);
  // The job ends a complete run with status 1, while the two tools report success with 0.
  ASSERT_EQ(RunJob(run).status, 1);
  ASSERT_EQ(png_testing::RunPng(run, {}).status, 0);

  const std::map<std::string, std::string> texts = Texts(run.file("PLAVEN.PNG"));
  // XMIN is -0.743643887 - 0.01 / 2 = -0.748643887, carried as -0.7486439. The height is 0.01 * 47
  // / 63 = 0.0074603, the steps between 48 rows and 64 columns, which puts YMIN and YMAX 0.0037302
  // either side of the centre. The three steps give NST 3, and 1e-3 comes back as 0.001.
  const std::map<std::string, std::string> values = {
      {"plaven:NX", "64"},          {"plaven:NY", "48"},          {"plaven:MAX", "300"},
      {"plaven:RMAX", "10"},        {"plaven:XMIN", "-0.7486439"}, {"plaven:XMAX", "-0.7386439"},
      {"plaven:YMIN", "0.12809575"}, {"plaven:YMAX", "0.13555606"}, {"plaven:NST", "3"},
      {"plaven:thresholds", "4,2.5,0.001"}};
  for (const auto& [key, text] : values) {
    // This must stop the test on a missing key, or at() on the next line would throw.
    ASSERT_TRUE(texts.count(key)) << key;
    EXPECT_EQ(texts.at(key), text) << key;
  }
  EXPECT_EQ(texts.at("Software"), std::string("plaven-png ") + PLAVEN_VERSION);
  EXPECT_NE(texts.at("Description").find("MAX 300"), std::string::npos);

  // The new directory holds nothing but the picture, so the inputs written there can come only
  // from its text chunks.
  ScratchDir again;
  again.write("found.png", run.read("PLAVEN.PNG"));
  const RunResult from = RunInp(again, {"--from", "found.png"});
  ASSERT_EQ(from.status, 0) << from.err;
  EXPECT_EQ(again.read("PLAVEN.INP"), run.read("PLAVEN.INP"));
  EXPECT_EQ(again.read("ZIRKO.DAT"), run.read("ZIRKO.DAT"));
  ASSERT_EQ(RunJob(again).status, 1);
  EXPECT_EQ(again.read("PLAVEN.BIN"), run.read("PLAVEN.BIN"));
}

TEST(PictureTexts, WithoutTheRunsInputsOnlyTheGridIsCarried) {
  struct Case {
    const char* what;
    std::string parameters;  // PLAVEN.INP beside the result; empty: none
    std::vector<std::string> args;
    std::vector<std::string> keys;
  };
  // The third case has 32 * 4 = 128 values, as many as 64 * 2, so the number of records cannot
  // tell the grids apart; only NX and NY can. NST is still taken from that PLAVEN.INP, but its MAX
  // and bounds are not.
  const Case cases[] = {
      {"no PLAVEN.INP", "", {"--size", "64x2"}, {"plaven:NX", "plaven:NY"}},
      {"no PLAVEN.INP, NST given", "", {"--size", "64x2", "--nst", "3"},
       {"plaven:NX", "plaven:NY", "plaven:NST"}},
      {"the inputs of another grid", testing_support::ParameterFile({.nx = 32, .ny = 4}),
       {"--size", "64x2"}, {"plaven:NX", "plaven:NY", "plaven:NST"}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    // An empty string means that no file is written, not that an empty one is.
    if (!c.parameters.empty()) dir.write("PLAVEN.INP", c.parameters);
    dir.write("ZIRKO.DAT", testing_support::CrLfFile({"2.0", "1.0", "0.5"}));
    dir.write("PLAVEN.BIN", png_testing::ResultRecords(std::vector<std::int16_t>(128, 3)));
    ASSERT_EQ(png_testing::RunPng(dir, c.args).status, 0) << c.what;
    std::vector<std::string> keys;
    for (const auto& [key, text] : Texts(dir.file("PLAVEN.PNG"))) {
      // Chunks such as Software and Description lack the prefix and are left out of the
      // comparison.
      if (key.starts_with("plaven:")) keys.push_back(key);
    }
    std::vector<std::string> expected = c.keys;
    // The map yields its keys in order, so the expected ones are sorted too: NST, NX, NY.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected) << c.what;

    ScratchDir again;
    again.write("found.png", dir.read("PLAVEN.PNG"));
    const RunResult from = RunInp(again, {"--from", "found.png"});
    // A grid alone does not make a run: without MAX, plaven-inp must fail before it writes
    // PLAVEN.INP.
    EXPECT_EQ(from.status, 1) << c.what;
    EXPECT_NE(from.err.find("found.png: no text chunk plaven:MAX"), std::string::npos) << from.err;
    EXPECT_FALSE(again.exists("PLAVEN.INP")) << c.what;
  }
  ScratchDir dir;
  dir.write("not.png", "GIF89a");
  const RunResult from = RunInp(dir, {"--from", "not.png"});
  EXPECT_EQ(from.status, 1);
  EXPECT_EQ(from.err, "plaven-inp: not.png: not a PNG file\n");
}

}  // namespace
