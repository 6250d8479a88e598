// The job's parameter file, PLAVEN.INP, read with the job's own line and
// field rules for the values a picture needs: NX and NY (lines 1 and 2)
// and NST (line 9), each an integer in columns 1-10.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace png_tool {

struct ParameterValues {
  std::optional<std::int32_t> nx;
  std::optional<std::int32_t> ny;
  std::optional<std::int32_t> nst;
  // Why reading stopped before NST, for a message; empty when all three
  // were read.
  std::string problem;
  // The file is there, but the system refused to open or to read it.
  bool unreadable = false;
};

// The PLAVEN.INP beside a result file: in the result file's directory,
// under its exact name or the one name differing only in letter case, as
// the job looks for its files.
std::string ParameterFileBeside(const std::string& result_path);

// Reads as far as the file allows; never fails, but says in `problem` what
// stopped it.
ParameterValues ReadParameterFile(const std::string& path);

}  // namespace png_tool
