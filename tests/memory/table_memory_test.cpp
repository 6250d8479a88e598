// Memory that runs out in the connection table and its names: each
// allocation of an open and of a first use fails in turn, and every one of
// them ends in the error number the tables give (3000 for the connection
// record and its name copy, 3035 for the resolved name), with the channel
// left as it was. Its own binary, for the replaced allocation function.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <set>
#include <unistd.h>

#include "failing_allocation.h"
#include "io/io.h"

namespace {

class TableMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Names longer than any short-string buffer, so that copies allocate.
    char pattern[] = "/tmp/plaven-memory-test-directory-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    if (io::RecordBuffer == nullptr) io::AllocateRecordBuffer(io::kDefaultMaxRecordLength);
  }
  void TearDown() override {
    ::unsetenv("RESULTS.DAT");
    std::filesystem::remove_all(dir_);
  }

  // Runs `step` with its k-th allocation failing, for k = 1, 2, ... until a
  // run meets no failure; returns the error numbers raised on the way.
  template <typename Step, typename AfterFailure>
  std::set<int> FailEachAllocation(Step step, AfterFailure after_failure) {
    std::set<int> errors;
    for (long k = 1; k < 1000; ++k) {
      failing_allocation::FailAt(k);
      int error = 0;
      try {
        step();
      } catch (const run::FailureBranchTaken& failure) {
        error = failure.error;
      } catch (const std::bad_alloc&) {
        error = -2;  // the shortage escaped the statement
      }
      failing_allocation::to_failure.store(0);
      if (!failing_allocation::failed.load()) {
        EXPECT_EQ(error, 0) << "allocation " << k;
        break;
      }
      EXPECT_TRUE(error == 3000 || error == 3035) << "allocation " << k << ": " << error;
      after_failure(k);
      errors.insert(error);
    }
    return errors;
  }

  std::string dir_;
};

TEST_F(TableMemoryTest, AnOpenWithoutMemoryLeavesTheChannelUnconnected) {
  const std::string name = dir_ + "/a-result-file-with-a-long-name.dat";
  for (bool existing : {false, true}) {
    if (existing) std::ofstream(name) << "old";
    const std::set<int> errors = FailEachAllocation(
        [&] {
          io::OpenChannel(83, run::PLAVEN, 11,
                          {.file_name = name, .form = "UNFORMATTED", .failure_branch = true});
        },
        [&](long k) {
          EXPECT_EQ(io::FindConnection(11), nullptr) << "allocation " << k;
          EXPECT_EQ(io::FindOpenFile(11), nullptr) << "allocation " << k;
          EXPECT_EQ(std::filesystem::exists(name), existing) << "allocation " << k;
        });
    EXPECT_EQ(errors, (std::set<int>{3000, 3035})) << (existing ? "existing" : "missing");
    ASSERT_NE(io::FindConnection(11), nullptr);
    EXPECT_EQ(io::FindConnection(11)->file_name, name);
    io::CloseChannel(152, run::PLAVEN, 11);
  }
}

TEST_F(TableMemoryTest, AFirstUseWithoutMemoryForTheResolvedNameRaises3035) {
  // The channel's file is redirected to a long path and exists, so the open
  // leaves it to the first read.
  const std::string path = dir_ + "/results-named-through-the-environment.dat";
  std::ofstream(path) << "1\r\n";
  ::setenv("RESULTS.DAT", path.c_str(), 1);
  io::OpenChannel(31, run::PLAVEN, 10, {.file_name = "RESULTS.DAT", .failure_branch = true});
  const std::set<int> errors = FailEachAllocation(
      [&] {
        run::BeginStatement(35, run::PLAVEN, true);
        io::HandleForStatement(10, io::FirstUse::Read);
      },
      [&](long k) {
        EXPECT_FALSE(io::FindConnection(10)->open_at_system_level) << "allocation " << k;
        EXPECT_EQ(io::FindOpenFile(10), nullptr) << "allocation " << k;
      });
  EXPECT_EQ(errors, std::set<int>{3035});
  EXPECT_EQ(io::FindOpenFile(10)->system_name, path);
  io::CloseChannel(62, run::PLAVEN, 10);
}

}  // namespace
