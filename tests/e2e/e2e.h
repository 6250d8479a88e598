// Shared pieces of the end-to-end tests: the worked grid's files and its
// expected console.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job_run.h"

namespace e2e {

using testing_support::ConsoleLines;
using testing_support::CrLfFile;
using testing_support::ParameterFile;
using testing_support::Params;
using testing_support::Rectangle;
using testing_support::RunJob;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScratchDir;

inline const std::string kBanner = "PLAVEN.EXE V1.07:  reading PLAVEN.INP ...";
inline const std::string kWriting = "PLAVEN.EXE is writing to PLAVEN.BIN ...";
inline const std::string kFarewell = "  have a nice day, week, and year !!!";
inline const std::string kNormalStop = "\r\nExecution terminated :  s h u n d a h a i  \r\n";
inline const std::string kBreakMessage = "\r\nExecution terminated because of CTRL-BREAK\r\n";

// The bytes of one framed record of 32 values.
constexpr std::size_t kRecordBytes = 72;

inline std::string StopMessage(const std::string& text) {
  return "\r\nExecution terminated : " + text + "\r\n";
}

// The statement form of a report, without catalogue and without trace.
inline std::string Report(int statement, const std::string& routine, int error) {
  return "\r\nError at line " + std::to_string(statement) + " in " + routine +
         "  Error number " + std::to_string(error) + "\r\n";
}

// The worked grid: 32 by 2 over the real axis from -2 to 1.1, 20 passes,
// thresholds 2.0, 1.0, 0.5.
inline void WriteGrid(const ScratchDir& dir, const Params& p) {
  dir.write("PLAVEN.INP", ParameterFile(p));
  dir.write("ZIRKO.DAT", CrLfFile({"2.0", "1.0", "0.5"}));
}

inline void WriteWorkedGrid(const ScratchDir& dir) { WriteGrid(dir, Params{}); }

// The whole set at 2048 by 2048: 131072 records, on every thread, so that
// the workers compute while the first records are written.
inline Params LargeWholeSet() { return Rectangle(2048, 2048, 50, "-2.0", "0.5", "-1.25", "1.25"); }

// PLAVEN.BIN of an undisturbed run of `grid` in a directory of its own: what
// a held or broken run of the same grid is held against.
inline std::string UndisturbedResultFile(const Params& grid) {
  ScratchDir dir;
  WriteGrid(dir, grid);
  const RunResult run = RunJob(dir);
  EXPECT_EQ(run.status, 1) << "the undisturbed run";
  return dir.read("PLAVEN.BIN");
}

// Whether `bin` is whole records of `full`, from its start: what a break
// leaves of a run whose undisturbed file is `full`.
inline bool WholeRecordsOf(const std::string& full, const std::string& bin) {
  return bin.size() % kRecordBytes == 0 && full.compare(0, bin.size(), bin) == 0;
}

inline std::vector<std::string> WorkedGridConsole() {
  return {kBanner,
          "NX,NY=         32           2",
          "MAX=         20",
          "RMAX=      4.00000000",
          "XMIN/MAX=     -2.00000000       1.10000002",
          "YMIN/MAX=  0.00000000E-01   0.00000000E-01",
          "NST=          3",
          "readsteps.........NST=          3",
          kWriting,
          "MINR,MAXR=  0.00000000E-01       4.00000000",
          kFarewell};
}

// The console lines of a run's echo, up to and including a given count.
inline std::vector<std::string> Prefix(std::vector<std::string> lines, std::size_t n) {
  lines.resize(n);
  return lines;
}

// One 72-byte record of 32 values.
inline std::string Record(const std::vector<int>& values) {
  std::string bytes = std::string("\x48\0\0\0", 4);
  for (int v : values) {
    bytes += static_cast<char>(v & 0xFF);
    bytes += static_cast<char>((v >> 8) & 0xFF);
  }
  bytes += std::string("\x48\0\0\0", 4);
  return bytes;
}

inline std::vector<int> WorkedGridRow() {
  std::vector<int> row = {-1, -2, -2, -3, -2};
  for (int i = 0; i < 18; ++i) row.push_back(-3);
  for (int v : {12, 7, 5, 4, 3, 3, 3, 3, 2}) row.push_back(v);
  return row;
}

}  // namespace e2e
