// Replacing files whole: the tools' outputs (a picture, the pair of input
// files) are written under temporary names in the directory of the files
// they replace and take their places by renames only once every byte is
// written, so a failing or interrupted tool leaves every old file as it
// was and no half-written one.
//
// A target is the name given or, for a symbolic link, the file the link
// leads to (the link stays a link); it must be a regular file or nothing,
// and the new file keeps the permissions of the one it replaces.
#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace replace {

// Why a file cannot be replaced: the message is the file's name and the
// reason.
class ReplaceError : public std::runtime_error {
 public:
  ReplaceError(const std::string& name, const std::string& reason)
      : std::runtime_error(name + ": " + reason), reason_(reason) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

struct Target {
  std::string name;      // as given, for messages
  std::string path;      // the file that is replaced
  unsigned mode = 0;     // its permissions, or those of a new file
  bool exists = false;
};

// Follows the links of `path`; raises a ReplaceError for a target that is
// not a regular file (a directory, a FIFO, a device) or cannot be looked
// at. `shown` is the name for messages; `kind` what the new file is, for
// the message "...; a picture replaces only a regular file".
Target FindTarget(const std::string& path, const std::string& shown, const std::string& kind);

// A file being written under a temporary name beside its target. Writes
// are buffered; the temporary file is removed by the destructor, and by a
// break (SIGINT, SIGTERM, SIGHUP) that ends the process meanwhile, unless
// the file was put in place.
class NewFile {
 public:
  explicit NewFile(const Target& target);  // raises a ReplaceError
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Raise a ReplaceError with the system's reason.
  void Write(const void* bytes, std::size_t count);
  void Close();

  const Target& target() const { return target_; }
  const std::string& temporary() const { return temporary_; }

 private:
  friend std::vector<std::string> PutInPlace(std::span<NewFile* const> files);
  void Flush();
  [[noreturn]] void Fail(const std::string& what);
  void Remove();

  Target target_;
  std::string temporary_;
  int handle_ = -1;
  int guard_ = -1;  // the slot of the break's list of temporary files
  std::vector<char> buffer_;
};

// Puts closed new files in place of their targets, all of them or none:
// when one rename fails, the ones before are undone, every old file is
// kept and a ReplaceError says why. Breaks wait until it is done. Returns
// the old files that stayed under a temporary name because they could not
// be removed, each with the reason, for a warning.
[[nodiscard]] std::vector<std::string> PutInPlace(std::span<NewFile* const> files);

}  // namespace replace
