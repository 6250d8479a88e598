// Text input: lines of a file, and free-form values, read through real
// files in a scratch directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <variant>

#include "io/io.h"

namespace {

class ScratchFile {
 public:
  explicit ScratchFile(const std::string& bytes) {
    char pattern[] = "/tmp/plaven-input-XXXXXX";
    int fd = ::mkstemp(pattern);
    path_ = pattern;
    ::close(fd);
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  ~ScratchFile() { std::filesystem::remove(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Every record of a file up to its end or the first error: the lines, then
// "EOF" or the error number.
std::vector<std::string> Records(const std::string& bytes) {
  if (io::RecordBuffer == nullptr || io::MaxRecordLength != 1024) io::AllocateRecordBuffer(1024);
  ScratchFile file(bytes);
  int fd = ::open(file.path().c_str(), O_RDONLY);
  std::vector<std::string> records;
  for (;;) {
    run::ErrorNumber result = io::ReadTextRecord(fd);
    if (result == 0) {
      records.emplace_back(reinterpret_cast<const char*>(io::CurrentRecord.characters),
                           io::CurrentRecord.length);
      continue;
    }
    records.push_back(result == -1 ? "EOF" : std::to_string(result));
    break;
  }
  ::close(fd);
  return records;
}

TEST(TextRecords, LinesOfAFile) {
  const std::string cr = "\r", lf = "\n", z = "\x1A";
  const std::string s80(80, 'a'), s81(81, 'b'), s82(82, 'c'), s90(90, 'd'), s100(100, 'e');
  struct Case {
    std::string content;
    std::vector<std::string> records;
  };
  const Case cases[] = {
      {"12\r\n34\r\n", {"12", "34", "EOF"}},
      {"12\r\n34", {"12", "3023"}},
      {"12\n34\n", {"3023"}},
      {"1\r2\r\n", {"3023"}},
      {"12\r", {"3023"}},
      {"12\r\n" + z, {"12", "EOF"}},
      {"\r\n\r\n", {"", "", "EOF"}},
      {"", {"EOF"}},
      {s80 + "\r\nB\r\n", {s80, "B", "EOF"}},
      {s81 + "\r\nB\r\n", {s81, "B", "EOF"}},
      {s82 + "\r\nB\r\n", {s82, "B", "EOF"}},
      {s100 + cr + "X\r\n", {s100 + cr + "X", "EOF"}},
      {"A" + z + "B\r\n", {"A" + z + "B", "EOF"}},
      {s90 + z + "B\r\n", {"EOF"}},
      {s90, {"3023"}},
      {std::string(1024, 'f') + "\r\n", {std::string(1024, 'f'), "EOF"}},
      {std::string(1025, 'g') + "\r\n", {"3024"}},
      {std::string(200, 'h') + "\r\r\n", {std::string(200, 'h') + cr, "EOF"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Records(c.content), c.records) << "content of " << c.content.size() << " bytes";
  }
}

TEST(TextRecords, AShortRecordLengthHoldsLinesToIt) {
  io::AllocateRecordBuffer(10);
  ScratchFile file("0123456789\r\n0123456789A\r\n");
  int fd = ::open(file.path().c_str(), O_RDONLY);
  EXPECT_EQ(io::ReadTextRecord(fd), 0);
  EXPECT_EQ(io::CurrentRecord.length, 10u);
  EXPECT_EQ(io::ReadTextRecord(fd), 3024);
  ::close(fd);
  io::AllocateRecordBuffer(1024);
}

// One free-form read of a real from the file's lines; the item starts at
// -99 so that a null value shows. After it, the next statement's first line.
struct FreeFormResult {
  float value;
  std::string next_line;
};

// The lines of a free-form read, with the line NEXT after them, in a
// scratch file that the caller holds: a death test's child ends inside the
// read, so the file must belong to the parent, which removes it.
struct FreeFormInput : ScratchFile {
  explicit FreeFormInput(const std::string& lines) : ScratchFile(lines + "NEXT\r\n") {}
};

FreeFormResult ReadFreeForm(const FreeFormInput& file) {
  if (io::RecordBuffer == nullptr || io::MaxRecordLength != 1024) io::AllocateRecordBuffer(1024);
  io::OpenChannel(1, run::PLAVEN, 30, {.file_name = file.path(), .mode = "READ"});
  float item = -99.0f;
  io::BeginFreeFormRead(2, run::PLAVEN, 30);
  io::GetReal32(item);
  io::EndRead();
  int handle = io::FindOpenFile(30)->handle;
  std::string next = io::ReadTextRecord(handle) == 0
                         ? std::string(reinterpret_cast<const char*>(io::CurrentRecord.characters),
                                       io::CurrentRecord.length)
                         : "none";
  io::CloseChannel(3, run::PLAVEN, 30);
  return {item, next};
}

TEST(FreeForm, Values) {
  struct Case {
    std::string lines;
    float value;
  };
  const Case cases[] = {
      {"-0.5\r\n", -0.5f},  {"3\r\n", 3.0f},        {".5\r\n", 0.5f},
      {"5.\r\n", 5.0f},     {"1.5e3\r\n", 1500.0f}, {"\t-1.25\r\n", -1.25f},
      {"1.5,\r\n", 1.5f},   {"1.5/\r\n", 1.5f},     {"1.5)\r\n", 1.5f},
      {"1,5\r\n", 1.0f},    {"1.5 2.5\r\n", 1.5f},  {"\r\n2.5\r\n", 2.5f},
      {"  ,  \r\n", -99.0f}, {"/\r\n", -99.0f},      {"2*7.5\r\n", 7.5f},
      {"2*\r\n", -99.0f},   {"2* 1.5\r\n", -99.0f}, {"   \r\n\t\r\n  4\r\n", 4.0f},
  };
  for (const Case& c : cases) {
    FreeFormResult r = ReadFreeForm(FreeFormInput(c.lines));
    EXPECT_EQ(r.value, c.value) << c.lines;
    EXPECT_EQ(r.next_line, "NEXT") << c.lines << ": the statement uses up its lines";
  }
}

TEST(FreeFormDeathTest, MalformedValuesEndTheRunWithTheirNumber) {
  struct Case {
    std::string lines;
    const char* report;
  };
  const Case cases[] = {
      {"abc\r\n", "Error number 2519"},    {"'1.5'\r\n", "Error number 2519"},
      {"+\r\n", "Error number 2530"},      {"99999999999*1\r\n", "Error number 2507"},
      {"1.5.\r\n", "Error number 2519"},
  };
  for (const Case& c : cases) {
    const FreeFormInput input(c.lines);
    EXPECT_EXIT(ReadFreeForm(input), ::testing::ExitedWithCode(255), c.report) << c.lines;
  }
  // Only blank lines up to the end of the file.
  const ScratchFile file("\r\n  \r\n");
  EXPECT_EXIT(
      {
        io::AllocateRecordBuffer(1024);
        io::OpenChannel(1, run::PLAVEN, 31, {.file_name = file.path()});
        float item = 0;
        io::BeginFreeFormRead(2, run::PLAVEN, 31);
        io::GetReal32(item);
      },
      ::testing::ExitedWithCode(255), "Error at line 2 in PLAVEN    Error number -1");
}

}  // namespace
