// Channel connections: word matching, the status settlement and the
// first-use rules, on real files in a scratch directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <unistd.h>

#include "io/io.h"
#include "run/run.h"

namespace {

// Blanks are ignored only after the keyword: a leading blank, a shortened keyword or anything
// following the blanks makes the match fail, and so does an empty word.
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

// Gives each test its own directory, removed with its contents afterwards. Channels, open-file
// slots and the record buffer belong to the process and not to the fixture, so a test has to close
// the channels it opens.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/plaven-unit-XXXXXX";
    // mkdtemp replaces the X's in place, which is why the pattern is a writable array and not a
    // pointer to a literal.
    dir_ = ::mkdtemp(pattern);
    // The buffer must exist before a record is written. It is shared by the whole process, so it
    // is allocated only if no earlier test has done so.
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
    // With a failure branch the error arrives as an exception carrying its number; without one it
    // ends the process, as the 2022 test below shows. The words come by value, so the caller's
    // copy keeps its setting.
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
  // The error number an open of a new named file raises; the channel stays
  // connected when it succeeds.
  int OpenErrorKeepingIt(io::Channel channel, const std::string& name) {
    try {
      io::OpenChannel(1, run::PLAVEN, channel, {.file_name = name, .failure_branch = true});
    } catch (const run::FailureBranchTaken& failure) {
      return failure.error;
    }
    return 0;
  }
  // The error number a close raises (0 when it succeeds).
  int CloseError(io::Channel channel, std::optional<std::string_view> word) {
    try {
      // The last argument asks for the failure branch, so that a refused close can be caught here.
      io::CloseChannel(2, run::PLAVEN, channel, word, true);
    } catch (const run::FailureBranchTaken& failure) {
      return failure.error;
    }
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
  // The order matters. OLD on the missing name has to come before UNKNOWN, which creates that
  // file; afterwards OLD would find it and succeed. No case deletes the existing file, so later
  // ones can still rely on it.
  const Case cases[] = {
      {"OLD", "", 2016},       {"OLD", missing, 2015},    {"OLD", there, 0},
      {"NEW", "", 2014},       {"NEW", there, 2013},      {"SCRATCH", there, 2017},
      {"UNKNOWN", there, 0},   {"unknown  ", missing, 0}, {"OLDISH", there, 2009},
      {"SCRATCH", "", 0},
  };
  for (const Case& c : cases) {
    io::OpenWords words{.status = c.status};
    // A case without a name leaves `file_name` unset instead of passing an empty string, so that
    // the open sees no name at all.
    if (!c.name.empty()) words.file_name = c.name;
    EXPECT_EQ(OpenError(20, words), c.error) << c.status << " " << c.name;
  }
  // NEW and UNKNOWN on a missing name created it empty.
  EXPECT_TRUE(std::filesystem::exists(missing));
  EXPECT_EQ(std::filesystem::file_size(missing), 0u);
}

// The first two opens fail on a word that is no keyword (a shortened UNFORMATTED, an unknown blank
// word). The third has two valid words that exclude each other, and the fourth asks for direct
// access without a record length. The file must still be missing after all four.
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
  // The trailing blanks and lower-case words check that names are trimmed and words matched
  // without regard to case. No status is given, and the existing file settles it as Old.
  io::OpenChannel(3, run::PLAVEN, 22,
                  {.file_name = name + "   ", .mode = "write", .form = "unformatted"});
  const io::ChannelConnection* c = io::FindConnection(22);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->file_name, name);  // trailing blanks removed
  EXPECT_EQ(c->status, io::Status::Old);
  EXPECT_EQ(c->form, io::Form::Unformatted);
  // The open has only noted the connection: the system has not opened the file yet, and its 12 old
  // bytes are still there. The record write below is what replaces them.
  EXPECT_FALSE(c->open_at_system_level);
  EXPECT_EQ(std::filesystem::file_size(name), 12u);
  io::BeginRecordWrite(4, run::PLAVEN, 22);
  io::PutInt16(32767);
  io::PutInt16(-32768);
  io::EndRecordWrite();
  io::CloseChannel(5, run::PLAVEN, 22);
  std::ifstream f(name, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The four data bytes stand between two copies of a 4-byte length, low byte first. That length
  // counts itself and its copy: 4 + 4 + 4 = 12, or 0x0C. 32767 is stored as FF 7F and -32768 as 00
  // 80. The explicit size 12 is needed because the literal contains zero bytes, which would
  // otherwise end the string early.
  EXPECT_EQ(bytes, std::string("\x0C\0\0\0\xFF\x7F\x00\x80\x0C\0\0\0", 12));
}

TEST_F(ConnectionTest, ScratchFilesAreDeletedAtClose) {
  io::OpenChannel(6, run::PLAVEN, 23, {.status = "SCRATCH"});
  const io::OpenFileSlot* slot = io::FindOpenFile(23);
  ASSERT_NE(slot, nullptr);
  // The name is copied while the channel is connected, because it is needed after the close to
  // look for the file.
  const std::string name = slot->system_name;
  EXPECT_TRUE(std::filesystem::exists(name));
  io::CloseChannel(7, run::PLAVEN, 23);
  EXPECT_FALSE(std::filesystem::exists(name));
  EXPECT_EQ(io::FindConnection(23), nullptr);
}

TEST_F(ConnectionTest, AVariableNamedLikeTheFileRedirectsIt) {
  ::setenv("Some.Dat", ("   " + Path("elsewhere.dat")).c_str(), 1);
  // The variable is found although its case differs from the name's, and the leading blanks of its
  // value are dropped.
  EXPECT_EQ(io::ResolveFileName("SOME.DAT"), Path("elsewhere.dat"));
  // Existence is asked of the redirected path, so the answer is no until the file is created
  // there.
  EXPECT_FALSE(io::FileExists("SOME.DAT"));
  Touch("elsewhere.dat");
  EXPECT_TRUE(io::FileExists("some.dat"));
  ::unsetenv("Some.Dat");
  // Without the variable the name comes back as given, with its case unchanged.
  EXPECT_EQ(io::ResolveFileName("SOME.DAT"), "SOME.DAT");
}

TEST_F(ConnectionTest, ADirectoryDoesNotExistAsAFile) {
  std::filesystem::create_directory(Path("sub"));
  EXPECT_FALSE(io::FileExists(Path("sub")));
}

TEST_F(ConnectionTest, CloseWordsKeepOrDeleteTheFile) {
  struct Case {
    bool scratch;              // else a named file the open creates
    std::optional<std::string_view> word;
    int error;
    bool file_stays;
  };
  // Without a word a named file stays and a scratch file goes. KEEP on a scratch file is refused
  // with 2003, and a word that is neither KEEP nor DELETE, even a shortened one, with 2009. A
  // refused close touches nothing, so the file is still there in those cases.
  const Case cases[] = {
      {false, std::nullopt, 0, true},  {false, "KEEP", 0, true},   {false, "delete  ", 0, false},
      {true, std::nullopt, 0, false},  {true, "DELETE", 0, false}, {true, "KEEP", 2003, true},
      {false, "PURGE", 2009, true},    {false, "DEL", 2009, true},
  };
  for (const Case& c : cases) {
    const std::string shown = std::string(c.scratch ? "scratch " : "named ") +
                              std::string(c.word.value_or("(no word)"));
    const std::string path = Path("kept.dat");
    io::OpenWords words;
    if (c.scratch) words.status = "SCRATCH";
    else words.file_name = path;
    io::OpenChannel(1, run::PLAVEN, 24, words);
    // Taken before the close, since a scratch file's name is known only from its slot.
    const std::string name = io::FindOpenFile(24)->system_name;
    EXPECT_EQ(CloseError(24, c.word), c.error) << shown;
    EXPECT_EQ(std::filesystem::exists(name), c.file_stays) << shown;
    // A refused close leaves the channel connected; its plain close ends it.
    EXPECT_EQ(io::FindConnection(24) != nullptr, c.error != 0) << shown;
    if (c.error != 0) {
      EXPECT_EQ(CloseError(24, std::nullopt), 0) << shown;
    }
    // Removes what a keeping close left behind, so that the next named case creates its file anew.
    std::filesystem::remove(path);
  }
}

TEST_F(ConnectionTest, TheSystemRefusingACloseOrADeleteIsReported) {
  // The handle closed behind the connection's back makes the system refuse
  // the close; the file removed behind its back makes it refuse the delete.
  struct Case {
    const char* what;
    std::optional<std::string_view> word;
    bool close_first, remove_first;
    int error;
  };
  // With the handle already closed, the number depends on the word: 3009 for a plain close, 3010
  // for one that was to delete. With only the file gone, the close itself works and the delete
  // fails with 3011.
  const Case cases[] = {
      {"keep", std::nullopt, true, false, 3009},
      {"delete", "DELETE", true, false, 3010},
      {"delete", "DELETE", false, true, 3011},
  };
  for (const Case& c : cases) {
    io::OpenChannel(1, run::PLAVEN, 25, {.file_name = Path("gone.dat")});
    const io::OpenFileSlot* slot = io::FindOpenFile(25);
    ASSERT_NE(slot, nullptr);
    if (c.close_first) ::close(slot->handle);
    if (c.remove_first) std::filesystem::remove(Path("gone.dat"));
    EXPECT_EQ(CloseError(25, c.word), c.error) << c.what << " " << c.error;
    // Unlike a refused word, a refusal by the system still ends the connection and frees the slot,
    // so the channel can be opened again for the next case.
    EXPECT_EQ(io::FindConnection(25), nullptr) << c.what << " " << c.error;
    EXPECT_EQ(io::FindOpenFile(25), nullptr) << c.what << " " << c.error;
    std::filesystem::remove(Path("gone.dat"));
  }
}

TEST_F(ConnectionTest, TwentyOpenFilesAtMost) {
  // Channels from 40 on, each creating its file, until the slots run out.
  io::Channel channel = 40;
  int error = 0;
  // The bound allows one open more than there are slots, so the loop ends even if no open is
  // refused. The increment runs before the condition is tested, so `channel` ends one past the
  // last channel tried: if 60 is refused, it is 61.
  for (; channel < 40 + io::kOpenFileSlots + 1 && error == 0; ++channel) {
    error = OpenErrorKeepingIt(channel, Path(std::to_string(channel) + ".dat"));
  }
  const io::Channel refused = channel - 1;
  EXPECT_EQ(error, 3038);
  // The slot is looked for before the file is created, so a refused open leaves no empty file
  // behind.
  EXPECT_FALSE(std::filesystem::exists(Path(std::to_string(refused) + ".dat")));
  // One slot given back makes room again.
  io::CloseChannel(2, run::PLAVEN, 40);
  EXPECT_EQ(OpenErrorKeepingIt(refused, Path(std::to_string(refused) + ".dat")), 0);
  // The slots are shared by the whole process; left occupied, they would make later tests fail to
  // open their files.
  for (io::Channel c = 41; c <= refused; ++c) io::CloseChannel(2, run::PLAVEN, c);
}

// The child of the death test is forked at the statement, so it writes in
// the parent's directory, which the parent removes.
TEST(RecordWrite, AChannelConnectedForTextRefusesARecordWith2022) {
  char pattern[] = "/tmp/plaven-unit-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  // The open and the write ask for no failure branch, so the error is reported on standard error
  // and ends the process with status 255; hence the child process. The catalogue variable points
  // to a missing path, so the report has no message line and the text can be compared in full.
  EXPECT_EXIT(
      {
        ::setenv("PLAVEN.ERR", (dir + "/no catalogue").c_str(), 1);
        run::SettleCatalogueLocation();
        if (io::RecordBuffer == nullptr) io::AllocateRecordBuffer(io::kDefaultMaxRecordLength);
        io::OpenChannel(8, run::PLAVEN, 26, {.file_name = dir + "/text.dat"});
        io::BeginRecordWrite(9, run::PLAVEN, 26);
      },
      testing::ExitedWithCode(255),
      testing::Eq("\r\nError at line 9 in PLAVEN    Error number 2022\r\n"));
  std::filesystem::remove_all(dir);
}

}  // namespace
