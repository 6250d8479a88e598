// Writing the picture: an 8-bit RGB PNG, rows from the top down. The image
// goes to a temporary file in the target's directory and is renamed into
// place only once it is complete, so a failing conversion leaves no image
// and never damages one that is already there. The target is the output
// name or, for a link, the file the link leads to; it must be a regular
// file or none, and the picture keeps the permissions of the one it
// replaces.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "png/palette.h"

namespace replace {
class NewFile;
}

namespace png_tool {

// A text chunk: a keyword (1 to 79 Latin-1 characters) and its text.
using PictureText = std::pair<std::string, std::string>;

class PictureFile {
 public:
  // Creates the temporary file and writes the image header with the text
  // chunks; raises a Failure.
  PictureFile(const std::string& path, std::int64_t width, std::int64_t height,
              const std::vector<PictureText>& texts = {});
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

  std::string path_;  // the output name, for messages
  std::unique_ptr<replace::NewFile> file_;
  void* png_ = nullptr;   // the library's write structure
  void* info_ = nullptr;  // and its info structure
};

}  // namespace png_tool
