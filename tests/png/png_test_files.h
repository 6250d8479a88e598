// Result files and pictures for the tests of plaven-png: framing values
// into records, taking them out again, and reading a PNG back.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "job_run.h"
#include "png/palette.h"

namespace png_tool {
// "#rrggbb" in test messages.
void PrintTo(const Rgb& colour, std::ostream* out);
}  // namespace png_tool

namespace png_testing {

// Values framed as the job frames them: 32 to a record between two length
// fields of 72 (the count must be a multiple of 32).
std::string ResultRecords(const std::vector<std::int16_t>& values);
// The values of well-framed records.
std::vector<std::int16_t> ResultValues(const std::string& records);

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;  // rows from the top, 3 bytes a pixel
  png_tool::Rgb At(std::uint32_t x, std::uint32_t y) const;
};
std::optional<Picture> ReadPicture(const std::string& path);

// Runs plaven-png in `dir` with `args`, and `options` for the run besides.
testing_support::RunResult RunPng(const testing_support::ScratchDir& dir,
                                  const std::vector<std::string>& args = {},
                                  testing_support::RunOptions options = {});

// The names in `dir`, sorted.
std::vector<std::string> FileNames(const testing_support::ScratchDir& dir);

}  // namespace png_testing
