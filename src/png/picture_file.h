// Writing the picture: an 8-bit RGB PNG, rows from the top down. The image
// goes to a temporary file in the target's directory and is renamed into
// place only once it is complete, so a failing conversion leaves no image
// and never damages one that is already there. The target is the output
// name or, for a link, the file the link leads to; it must be a regular
// file or none, and the picture keeps the permissions of the one it
// replaces.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "png/palette.h"

namespace png_tool {

class PictureFile {
 public:
  // Creates the temporary file and writes the image header; raises a
  // Failure.
  PictureFile(const std::string& path, std::int64_t width, std::int64_t height);
  // Removes the temporary file unless the picture was finished.
  ~PictureFile();
  PictureFile(const PictureFile&) = delete;
  PictureFile& operator=(const PictureFile&) = delete;

  // The next row down, `width` colours; raises a Failure.
  void WriteRow(std::span<const Rgb> row);
  // Ends the image, closes the file and renames it to the target; raises a
  // Failure.
  void Finish();

 private:
  [[noreturn]] void Fail(const std::string& what);
  void Discard();

  std::string path_;       // the output name, for messages
  std::string target_;     // the file the picture takes the place of
  std::string temporary_;
  std::FILE* file_ = nullptr;
  void* png_ = nullptr;   // the library's write structure
  void* info_ = nullptr;  // and its info structure
  bool finished_ = false;
};

}  // namespace png_tool
