// The values as a NumPy array: its header, and the array as numpy reads
// it (where numpy is installed) against the job's own records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "png/array_file.h"
#include "png_test_files.h"

namespace {

using testing_support::ScratchDir;

TEST(ArrayFile, TheHeaderDescribesTheGridAndAlignsTheData) {
  // The last grid has the widest possible 32-bit NX, so the padding is tried with a ten-digit
  // number in the shape too.
  for (const png_tool::Grid grid : {png_tool::Grid{64, 2}, png_tool::Grid{1920, 1080},
                                    png_tool::Grid{2147483647, 32}}) {
    const std::string header = png_tool::ArrayHeader(grid);
    EXPECT_EQ(header.size() % 64, 0u);
    // The explicit length of 8 keeps the zero byte at the end of the literal, where a plain C
    // string would stop.
    EXPECT_EQ(header.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
    // The length is stored low byte first. Each char goes through uint8_t, since a byte of 128 or
    // more would otherwise be sign-extended where char is signed. It leaves out the ten bytes
    // before it, so a header of 128 bytes stores 118.
    const std::size_t length = static_cast<std::uint8_t>(header[8]) |
                               static_cast<std::size_t>(static_cast<std::uint8_t>(header[9])) << 8;
    EXPECT_EQ(length + 10, header.size());
    EXPECT_EQ(header.back(), '\n');
    const std::string shape =
        "'shape': (" + std::to_string(grid.ny) + ", " + std::to_string(grid.nx) + ")";
    EXPECT_NE(header.find("{'descr': '<i2', 'fortran_order': False, " + shape), std::string::npos)
        << header;
  }
}

// numpy under the system's own interpreter (Debian's python3-numpy); the
// python3 first on PATH may be another one.
const char* kPython = "/usr/bin/python3";

// Only the exit status counts: a missing interpreter and a missing module both give a nonzero one,
// and the tests are skipped.
bool HaveNumpy() {
  const std::string command = std::string(kPython) + " -c 'import numpy' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::string Output(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  return out;
}

TEST(ArrayFile, NumpyReadsTheJobsValuesRowZeroFirst) {
  if (!HaveNumpy()) GTEST_SKIP() << "no numpy for " << kPython << " (Debian: python3-numpy)";
  // Rows of 48 begin and end inside records; row 0 is YMIN.
  ScratchDir dir;
  // 48 by 4 is 192 points, six records of 32, so row 0 ends 16 values into the second record.
  dir.write("PLAVEN.INP", testing_support::ParameterFile(
                              testing_support::Rectangle(48, 4, 20, "-2.0", "1.1", "-1.0", "0.5")));
  dir.write("ZIRKO.DAT", testing_support::CrLfFile({"2.0", "1.0", "0.5"}));
  ASSERT_EQ(testing_support::RunJob(dir).status, 1);
  const auto run = png_testing::RunPng(dir, {"--npy", "values.npy"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::int16_t> values = png_testing::ResultValues(dir.read("PLAVEN.BIN"));
  std::string expected = "int16 (4, 48)\n";
  for (std::size_t k = 0; k < values.size(); ++k) {
    // k = 47, 95, 143 and 191 end a row, as numpy's print does.
    expected += std::to_string(values[k]) + (k % 48 == 47 ? "\n" : " ");
  }
  // The script stands in double quotes on the shell's command line, so its own strings use single
  // quotes. The doubled backslash leaves \n for Python to turn into a line end.
  const std::string script =
      "import numpy as np; a = np.load('" + dir.file("values.npy") + "');"
      " print(a.dtype, a.shape);"
      " print('\\n'.join(' '.join(str(v) for v in row) for row in a))";
  EXPECT_EQ(Output(std::string(kPython) + " -c \"" + script + "\""), expected);
}

TEST(ArrayFile, MissingRecordsOfAPartialResultHoldTheMissingValue) {
  if (!HaveNumpy()) GTEST_SKIP() << "no numpy for " << kPython << " (Debian: python3-numpy)";
  ScratchDir dir;
  dir.write("PLAVEN.INP", testing_support::ParameterFile({.nx = 64, .ny = 2}));
  dir.write("PLAVEN.BIN", png_testing::ResultRecords(std::vector<std::int16_t>(32, 5)));
  ASSERT_EQ(png_testing::RunPng(dir, {"--partial", "--npy", "a.npy"}).status, 0);
  const std::string script = "import numpy as np; a = np.load('" + dir.file("a.npy") +
                             "'); print((a == 5).sum(), (a == -32768).sum(), a[0, 31], a[0, 32])";
  // One record of 32 values out of 128 points leaves 96 missing. Columns 31 and 32 of row 0 are
  // the two sides of the border.
  EXPECT_EQ(Output(std::string(kPython) + " -c \"" + script + "\""), "32 96 5 -32768\n");
}

}  // namespace
