#include "png/picture_file.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include "png/failure.h"
#include "progress/progress.h"

namespace png_tool {

static_assert(sizeof(Rgb) == 3, "a row of Rgb is the image's row of bytes");

namespace {

// The library reports an error through this, then jumps back to the
// setjmp of the call in progress; the text is kept for the message.
char library_error[256];

void OnLibraryError(png_structp png, png_const_charp message) {
  std::snprintf(library_error, sizeof library_error, "%s", message);
  png_longjmp(png, 1);
}

void OnLibraryWarning(png_structp, png_const_charp) {}

void WriteBytes(png_structp png, png_bytep bytes, png_size_t count) {
  auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
  if (std::fwrite(bytes, 1, count, file) != count) png_error(png, std::strerror(errno));
}

void FlushBytes(png_structp png) {
  auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
  if (std::fflush(file) != 0) png_error(png, std::strerror(errno));
}

// The library calls, each under its own setjmp; false when the library
// reported an error. No object with a destructor lives in these frames.
bool WriteHeader(png_structp png, png_infop info, std::FILE* file, std::int64_t width,
                 std::int64_t height) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, file, WriteBytes, FlushBytes);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The job's pictures are mostly bands of one colour, which deflate takes
  // best unfiltered; the row filters would cost more time than they save.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  return true;
}

bool WriteImageRow(png_structp png, const Rgb* row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_row(png, reinterpret_cast<png_const_bytep>(row));
  return true;
}

bool WriteEnd(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_end(png, info);
  return true;
}

// The temporary file while it exists, for removal on a break or a
// termination signal.
char temporary_for_signal[4096];
volatile std::sig_atomic_t temporary_exists = 0;

void RemoveTemporaryAndEnd(int signal_number) {
  progress::Erase();
  if (temporary_exists) ::unlink(temporary_for_signal);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void GuardTemporary(const std::string& path) {
  std::snprintf(temporary_for_signal, sizeof temporary_for_signal, "%s", path.c_str());
  temporary_exists = 1;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    std::signal(signal_number, RemoveTemporaryAndEnd);
  }
}

void ReleaseTemporary() { temporary_exists = 0; }

// The permissions a newly created file would get.
mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The file the picture takes the place of: the output name, or where its
// links lead, and the permissions of the file that is there.
struct Target {
  std::string path;
  mode_t mode;
};

Target FindTarget(const std::string& path) {
  constexpr int kMostLinks = 40;
  std::filesystem::path current(path);
  for (int links = 0;; ++links) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return {current.string(), NewFileMode()};
      throw Failure(path + ": " + std::strerror(errno));
    }
    if (S_ISLNK(st.st_mode)) {
      if (links == kMostLinks) throw Failure(path + ": too many links in a row");
      char target[4096];
      const ssize_t n = ::readlink(current.c_str(), target, sizeof target);
      if (n < 0 || static_cast<std::size_t>(n) == sizeof target) {
        throw Failure(path + ": cannot read the link " + current.string());
      }
      current = current.parent_path() / std::filesystem::path(std::string(target, n));
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      throw Failure(path + (current.string() == path ? "" : " (" + current.string() + ")") +
                    ": not a regular file; a picture replaces only a regular file");
    }
    return {current.string(), st.st_mode & 0777};
  }
}

}  // namespace

PictureFile::PictureFile(const std::string& path, std::int64_t width, std::int64_t height)
    : path_(path) {
  // The picture goes where the name's links lead, so that a link stays a
  // link, and it keeps the permissions of the picture it replaces.
  const Target target = FindTarget(path);
  target_ = target.path;
  const std::filesystem::path target_path(target_);
  const std::filesystem::path directory =
      target_path.parent_path().empty() ? std::filesystem::path(".") : target_path.parent_path();
  // A short name of its own, whatever the length of the target's.
  std::string pattern = (directory / ".plaven-png-XXXXXX").string();
  const int handle = ::mkstemp(pattern.data());
  if (handle < 0) {
    throw Failure(path + ": cannot create a temporary file in " + directory.string() + ": " +
                  std::strerror(errno));
  }
  temporary_ = pattern;
  GuardTemporary(temporary_);
  ::fchmod(handle, target.mode);
  file_ = ::fdopen(handle, "wb");
  if (file_ == nullptr) {
    ::close(handle);
    Fail(std::strerror(errno));
  }
  static char buffer[1 << 20];
  std::setvbuf(file_, buffer, _IOFBF, sizeof buffer);

  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnLibraryError, OnLibraryWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  png_ = png;
  info_ = info;
  if (info == nullptr) Fail("no memory for the image");
  if (!WriteHeader(png, info, file_, width, height)) Fail(library_error);
}

PictureFile::~PictureFile() { Discard(); }

void PictureFile::Discard() {
  if (png_ != nullptr) {
    png_structp png = static_cast<png_structp>(png_);
    png_infop info = static_cast<png_infop>(info_);
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    png_ = info_ = nullptr;
  }
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!finished_ && !temporary_.empty()) {
    ::unlink(temporary_.c_str());
    ReleaseTemporary();
    temporary_.clear();
  }
}

void PictureFile::Fail(const std::string& what) {
  Discard();
  throw Failure(path_ + ": cannot write the picture: " + what);
}

void PictureFile::WriteRow(std::span<const Rgb> row) {
  if (!WriteImageRow(static_cast<png_structp>(png_), row.data())) Fail(library_error);
}

void PictureFile::Finish() {
  if (!WriteEnd(static_cast<png_structp>(png_), static_cast<png_infop>(info_))) {
    Fail(library_error);
  }
  std::FILE* file = file_;
  file_ = nullptr;
  if (std::fclose(file) != 0) Fail(std::strerror(errno));
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) Fail(std::strerror(errno));
  finished_ = true;
  ReleaseTemporary();
  Discard();
}

}  // namespace png_tool
