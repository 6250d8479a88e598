/*
 * Builds and reads back the files that the plaven-png tests exchange with the program.
 * ResultRecords and ResultValues are inverses for whole records, so a test can frame its own
 * values or unpack the job's. RunPng starts the program in a scratch directory, and ReadPicture
 * then decodes its image into plain RGB bytes for Picture::At.
 */
#include "png_test_files.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <png.h>

namespace png_tool {
void PrintTo(const Rgb& colour, std::ostream* out) {
  // Room for "#", six hex digits and the closing zero.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
  *out << text;
}
}  // namespace png_tool

namespace png_testing {

namespace {

// 72 as a little-endian 32-bit number. The count of 4 is needed because the text would otherwise
// end at its first zero byte.
void PutLength(std::string& bytes) { bytes.append("\x48\0\0\0", 4); }

}  // namespace

std::string ResultRecords(const std::vector<std::int16_t>& values) {
  std::string bytes;
  for (std::size_t k = 0; k < values.size(); k += 32) {
    PutLength(bytes);
    for (std::size_t slot = 0; slot < 32; ++slot) {
      // at() throws if the count is not a multiple of 32. Going through unsigned makes the bytes
      // of -2 fe ff.
      const auto value = static_cast<std::uint16_t>(values.at(k + slot));
      bytes.push_back(static_cast<char>(value & 0xff));
      bytes.push_back(static_cast<char>(value >> 8));
    }
    PutLength(bytes);
  }
  return bytes;
}

std::vector<std::int16_t> ResultValues(const std::string& records) {
  std::vector<std::int16_t> values;
  // Length fields are skipped unchecked, and an incomplete last record is dropped: 256 bytes give
  // 3 records, 96 values.
  for (std::size_t at = 0; at + 72 <= records.size(); at += 72) {
    for (std::size_t slot = 0; slot < 32; ++slot) {
      const auto low = static_cast<std::uint8_t>(records[at + 4 + 2 * slot]);
      const auto high = static_cast<std::uint8_t>(records[at + 5 + 2 * slot]);
      values.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(low | high << 8)));
    }
  }
  return values;
}

png_tool::Rgb Picture::At(std::uint32_t x, std::uint32_t y) const {
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
  return {rgb.at(at), rgb.at(at + 1), rgb.at(at + 2)};
}

std::optional<Picture> ReadPicture(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  // Set between the two libpng calls: it selects the conversion and the size computed below.
  image.format = PNG_FORMAT_RGB;
  Picture picture;
  picture.width = image.width;
  picture.height = image.height;
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return picture;
}

testing_support::RunResult RunPng(const testing_support::ScratchDir& dir,
                                  const std::vector<std::string>& args,
                                  testing_support::RunOptions options) {
  options.program = PLAVEN_PNG_BINARY;
  options.args = args;
  return testing_support::RunJob(dir, options);
}

std::vector<std::string> FileNames(const testing_support::ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace png_testing
