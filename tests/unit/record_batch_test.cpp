// The record batch and the break: records completed but still in memory
// reach the file from the break handler, once each, before the process
// ends. Each case runs in a child process that the break ends.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "batch/batch.h"
#include "host/host.h"
#include "io/io.h"
#include "run/run.h"

namespace {

constexpr std::size_t kItems = 32;

// Record k's items: k * 100 + slot.
std::vector<std::int16_t> Items(std::size_t first, std::size_t records) {
  std::vector<std::int16_t> items;
  for (std::size_t r = first; r < first + records; ++r) {
    for (std::size_t s = 0; s < kItems; ++s) items.push_back(static_cast<std::int16_t>(r * 100 + s));
  }
  return items;
}

std::string Framed(std::size_t records) {
  std::string bytes;
  for (std::int16_t v : Items(0, records)) {
    const auto bits = static_cast<std::uint16_t>(v);
    if (bytes.size() % 72 == 0) bytes += std::string("\x48\0\0\0", 4);
    bytes += static_cast<char>(bits & 0xFF);
    bytes += static_cast<char>(bits >> 8);
    if (bytes.size() % 72 == 68) bytes += std::string("\x48\0\0\0", 4);
  }
  return bytes;
}

struct BreakCase {
  const char* name;
  std::size_t sent;  // records put and sent before the break
  std::size_t held;  // records put after that, still in memory at the break
  bool ended;        // the records ended (EndRecords) before the break
  long long size_limit = -1;  // the file-size limit in bytes; -1: none
  std::uint64_t expected = 0;  // the records announced at the begin (room set aside)
};

struct BreakEnding {
  int status = -1;
  std::string file;
  std::string err;
  long long allocated = -1;  // the disk bytes the file holds
};

// Whether a file of `size` bytes holds disk room beyond the blocks its
// bytes need (room set aside and not given back).
bool HoldsRoomBeyondItsEnd(long long allocated, std::size_t size) {
  constexpr long long kBlock = 4096;
  return allocated > (static_cast<long long>(size) + kBlock - 1) / kBlock * kBlock;
}

long long AllocatedBytes(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_blocks) * 512 : -1;
}

std::string FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream bytes;
  bytes << f.rdbuf();
  return bytes.str();
}

// Puts the case's records in a child process and breaks it.
BreakEnding BreakAfterRecords(const BreakCase& c) {
  char dir[] = "/tmp/plaven-batch-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return {};
  const std::string path = std::string(dir) + "/OUT.BIN";
  const std::string err_path = std::string(dir) + "/err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ::dup2(err, 2);
    host::IgnoreWriteSignals();
    if (c.size_limit >= 0) {
      const rlimit limit = {static_cast<rlim_t>(c.size_limit), static_cast<rlim_t>(c.size_limit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    io::AllocateRecordBuffer(io::kDefaultMaxRecordLength);
    io::OpenChannel(83, run::PLAVEN, 11, {.file_name = path, .mode = "WRITE", .form = "UNFORMATTED"});
    batch::BeginRecords({143, &run::PLAVEN, 11, kItems}, c.expected);
    const std::vector<std::int16_t> items = Items(0, c.sent + c.held);
    batch::PutRecords(items.data(), c.sent);
    batch::SendRecords();
    batch::PutRecords(items.data() + c.sent * kItems, c.held);
    if (c.ended) batch::EndRecords();
    host::InstallBreakHandler(run::BreakHandler);
    std::raise(SIGINT);
    ::_exit(99);
  }
  int status = 0;
  BreakEnding ending;
  if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) ending.status = WEXITSTATUS(status);
  ending.file = FileBytes(path);
  ending.allocated = AllocatedBytes(path);
  ending.err = FileBytes(err_path);
  std::remove(path.c_str());
  std::remove(err_path.c_str());
  ::rmdir(dir);
  return ending;
}

TEST(RecordBatch, TheBreakSendsTheCompletedRecordsOnce) {
  const BreakCase cases[] = {
      {"records only in memory", 0, 3, false},
      {"some sent, some in memory", 5, 2, false},
      {"all sent", 4, 0, false},
      {"ended, then the break", 3, 2, true},
      {"before the first record", 0, 0, false},
      {"room for more set aside, some in memory", 5, 2, false, -1, 100000},
      {"room for more set aside, all sent", 4, 0, false, -1, 100000},
      {"room for more set aside, ended", 3, 2, true, -1, 100000},
  };
  for (const BreakCase& c : cases) {
    const BreakEnding e = BreakAfterRecords(c);
    EXPECT_EQ(e.status, run::kStatusBreak) << c.name;
    EXPECT_TRUE(e.file == Framed(c.sent + c.held))
        << c.name << ": " << e.file.size() << " bytes, want " << 72 * (c.sent + c.held);
    EXPECT_FALSE(HoldsRoomBeyondItsEnd(e.allocated, e.file.size()))
        << c.name << ": " << e.allocated << " bytes on disk";
  }
}

// Records in memory at the break that the file cannot take: their own
// writes, one per record, would have failed before the break came, so the
// end is the write statement's report, with the part the system took.
TEST(RecordBatch, ABreakWhoseRecordsTheFileCannotTakeEndsInTheirWritesReport) {
  const BreakCase cases[] = {
      {"limit inside a record in memory", 2, 3, false, 3 * 72 + 30},
      {"limit at a record boundary in memory", 2, 3, false, 4 * 72},
      {"limit at the first record in memory", 2, 3, false, 2 * 72},
      {"limit inside a record, room for more announced", 2, 3, false, 3 * 72 + 30, 100000},
  };
  const std::string report = "\r\nError at line 143 in PLAVEN    Error number 3085\r\n";
  for (const BreakCase& c : cases) {
    const BreakEnding e = BreakAfterRecords(c);
    EXPECT_EQ(e.status, run::kStatusFailure) << c.name;
    EXPECT_TRUE(e.err.starts_with(report)) << c.name << ": " << e.err;
    const auto limit = static_cast<std::size_t>(c.size_limit);
    EXPECT_TRUE(e.file == Framed(c.sent + c.held).substr(0, limit))
        << c.name << ": " << e.file.size() << " bytes, want " << limit;
    EXPECT_FALSE(HoldsRoomBeyondItsEnd(e.allocated, e.file.size()))
        << c.name << ": " << e.allocated << " bytes on disk";
  }
}

// The room set aside for records to come: the file keeps its size and
// bytes, holds the room until it is given back, and then only its blocks.
// Refused for what is not a regular file, and past the file-size limit.
TEST(RecordBatch, RoomSetAsideKeepsTheFileAndIsGivenBack) {
  char dir[] = "/tmp/plaven-room-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/OUT.BIN";
  const int handle = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
  ASSERT_GE(handle, 0);
  const std::string bytes = Framed(3);
  ASSERT_EQ(::write(handle, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
  constexpr long long kRoom = 8 << 20;
  if (!host::ReserveFileRoom(handle, kRoom)) {
    ::close(handle);
    std::remove(path.c_str());
    ::rmdir(dir);
    GTEST_SKIP() << "the file system under /tmp sets no room aside";
  }
  EXPECT_GE(AllocatedBytes(path), kRoom);
  EXPECT_EQ(FileBytes(path), bytes);
  host::ReleaseFileRoom(handle);
  EXPECT_FALSE(HoldsRoomBeyondItsEnd(AllocatedBytes(path), bytes.size()));
  EXPECT_EQ(FileBytes(path), bytes);

  const int null = ::open("/dev/null", O_WRONLY);
  EXPECT_FALSE(host::ReserveFileRoom(null, kRoom));
  ::close(null);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit limit = {kRoom / 2, kRoom / 2};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(host::ReserveFileRoom(handle, kRoom) ? 1 : 0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "room past the file-size limit";
  EXPECT_FALSE(HoldsRoomBeyondItsEnd(AllocatedBytes(path), bytes.size()));
  ::close(handle);
  std::remove(path.c_str());
  ::rmdir(dir);
}

}  // namespace

namespace {

// Records framed many at a time are those framed one by one, for the
// result file's 32 items (the fast path) and for other counts; and the 32
// items' ones are the file's own bytes.
TEST(RecordBatch, RecordsFramedTogetherAreThoseFramedOneByOne) {
  const struct {
    std::size_t items, records;
  } cases[] = {{32, 0}, {32, 1}, {32, 17}, {1, 3}, {5, 4}, {31, 2}, {33, 2}};
  for (const auto& c : cases) {
    std::vector<std::int16_t> items(c.items * c.records);
    for (std::size_t k = 0; k < items.size(); ++k) {
      items[k] = static_cast<std::int16_t>(k * 2654435761u >> 7);  // every bit pattern mixed
    }
    const std::size_t size = io::RecordSize(c.items);
    std::vector<std::uint8_t> one_by_one(size * c.records), together(size * c.records);
    for (std::size_t r = 0; r < c.records; ++r) {
      io::FrameRecord(items.data() + r * c.items, c.items, one_by_one.data() + r * size);
    }
    io::FrameRecords(items.data(), c.items, c.records, together.data());
    EXPECT_EQ(together, one_by_one) << c.items << " items, " << c.records << " records";
  }
  const std::vector<std::int16_t> items = Items(0, 9);
  std::string framed(72 * 9, '\0');
  io::FrameRecords(items.data(), kItems, 9, reinterpret_cast<std::uint8_t*>(framed.data()));
  EXPECT_TRUE(framed == Framed(9));
}

}  // namespace
