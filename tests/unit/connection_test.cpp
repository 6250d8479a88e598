// Channel connections: word matching, the status settlement and the
// first-use rules, on real files in a scratch directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "io/io.h"

namespace {

TEST(WordMatching, KeywordLettersInAnyCaseThenOnlyBlanks) {
  struct Case {
    const char* word;
    const char* keyword;
    bool matches;
  };
  const Case cases[] = {
      {"READ", "READ", true},           {"read", "READ", true},
      {"Unformatted", "UNFORMATTED", true}, {"UNFORMATTED   ", "UNFORMATTED", true},
      {"UNFORM", "UNFORMATTED", false}, {"UNFORMATTEDX", "UNFORMATTED", false},
      {" OLD", "OLD", false},           {"OLD X", "OLD", false},
      {"", "OLD", false},               {"scratch", "SCRATCH", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(io::WordMatches(c.word, c.keyword), c.matches) << c.word << " / " << c.keyword;
  }
}

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/plaven-unit-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    if (io::RecordBuffer == nullptr) io::AllocateRecordBuffer(io::kDefaultMaxRecordLength);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Touch(const std::string& name, const std::string& text = "") const {
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  // The error number an open raises (0 when it succeeds); the channel is
  // closed again afterwards.
  int OpenError(io::Channel channel, io::OpenWords words) {
    words.failure_branch = true;
    try {
      io::OpenChannel(1, run::PLAVEN, channel, words);
    } catch (const run::FailureBranchTaken& failure) {
      EXPECT_EQ(io::FindConnection(channel), nullptr) << "a failed open leaves no connection";
      return failure.error;
    }
    io::CloseChannel(2, run::PLAVEN, channel);
    return 0;
  }
  std::string dir_;
};

TEST_F(ConnectionTest, StatusSettlement) {
  Touch("there.dat");
  const std::string there = Path("there.dat");
  const std::string missing = Path("missing.dat");
  struct Case {
    const char* status;
    std::string name;  // empty: no name
    int error;
  };
  const Case cases[] = {
      {"OLD", "", 2016},       {"OLD", missing, 2015},    {"OLD", there, 0},
      {"NEW", "", 2014},       {"NEW", there, 2013},      {"SCRATCH", there, 2017},
      {"UNKNOWN", there, 0},   {"unknown  ", missing, 0}, {"OLDISH", there, 2009},
      {"SCRATCH", "", 0},
  };
  for (const Case& c : cases) {
    io::OpenWords words{.status = c.status};
    if (!c.name.empty()) words.file_name = c.name;
    EXPECT_EQ(OpenError(20, words), c.error) << c.status << " " << c.name;
  }
  // NEW and UNKNOWN on a missing name created it empty.
  EXPECT_TRUE(std::filesystem::exists(missing));
  EXPECT_EQ(std::filesystem::file_size(missing), 0u);
}

TEST_F(ConnectionTest, WordsAreCheckedInOrderBeforeAnythingIsCreated) {
  const std::string name = Path("new.dat");
  EXPECT_EQ(OpenError(21, {.file_name = name, .form = "UNFORM"}), 2008);
  EXPECT_EQ(OpenError(21, {.file_name = name, .blank = "SPACE"}), 2007);
  EXPECT_EQ(OpenError(21, {.file_name = name, .form = "UNFORMATTED", .blank = "NULL"}), 2010);
  EXPECT_EQ(OpenError(21, {.file_name = name, .mode = "DIRECT"}), 2024);
  EXPECT_FALSE(std::filesystem::exists(name));
  // Any mode word but DIRECT is sequential and has no other effect.
  EXPECT_EQ(OpenError(21, {.file_name = name, .mode = "WHATEVER"}), 0);
}

TEST_F(ConnectionTest, AnExistingFileIsUntouchedUntilItsFirstWrite) {
  Touch("result.bin", "old contents");
  const std::string name = Path("result.bin");
  io::OpenChannel(3, run::PLAVEN, 22,
                  {.file_name = name + "   ", .mode = "write", .form = "unformatted"});
  const io::ChannelConnection* c = io::FindConnection(22);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->file_name, name);  // trailing blanks removed
  EXPECT_EQ(c->status, io::Status::Old);
  EXPECT_EQ(c->form, io::Form::Unformatted);
  EXPECT_FALSE(c->open_at_system_level);
  EXPECT_EQ(std::filesystem::file_size(name), 12u);
  io::BeginRecordWrite(4, run::PLAVEN, 22);
  io::PutInt16(32767);
  io::PutInt16(-32768);
  io::EndRecordWrite();
  io::CloseChannel(5, run::PLAVEN, 22);
  std::ifstream f(name, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, std::string("\x0C\0\0\0\xFF\x7F\x00\x80\x0C\0\0\0", 12));
}

TEST_F(ConnectionTest, ScratchFilesAreDeletedAtClose) {
  io::OpenChannel(6, run::PLAVEN, 23, {.status = "SCRATCH"});
  const io::OpenFileSlot* slot = io::FindOpenFile(23);
  ASSERT_NE(slot, nullptr);
  const std::string name = slot->system_name;
  EXPECT_TRUE(std::filesystem::exists(name));
  io::CloseChannel(7, run::PLAVEN, 23);
  EXPECT_FALSE(std::filesystem::exists(name));
  EXPECT_EQ(io::FindConnection(23), nullptr);
}

TEST_F(ConnectionTest, AVariableNamedLikeTheFileRedirectsIt) {
  ::setenv("Some.Dat", ("   " + Path("elsewhere.dat")).c_str(), 1);
  EXPECT_EQ(io::ResolveFileName("SOME.DAT"), Path("elsewhere.dat"));
  EXPECT_FALSE(io::FileExists("SOME.DAT"));
  Touch("elsewhere.dat");
  EXPECT_TRUE(io::FileExists("some.dat"));
  ::unsetenv("Some.Dat");
  EXPECT_EQ(io::ResolveFileName("SOME.DAT"), "SOME.DAT");
}

TEST_F(ConnectionTest, ADirectoryDoesNotExistAsAFile) {
  std::filesystem::create_directory(Path("sub"));
  EXPECT_FALSE(io::FileExists(Path("sub")));
}

}  // namespace
