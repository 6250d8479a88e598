#include "png/picture_file.h"

#include <cstdio>
#include <png.h>

#include "png/failure.h"
#include "replace/replace.h"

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

// The library's output goes to the new file; a failing write is reported
// to the library once the exception is handled, so that its jump leaves no
// handler open.
void WriteBytes(png_structp png, png_bytep bytes, png_size_t count) {
  auto* file = static_cast<replace::NewFile*>(png_get_io_ptr(png));
  bool failed = false;
  try {
    file->Write(bytes, count);
  } catch (const replace::ReplaceError& error) {
    std::snprintf(library_error, sizeof library_error, "%s", error.reason().c_str());
    failed = true;
  }
  if (failed) png_error(png, library_error);
}

// Bytes reach the file when it is closed.
void FlushBytes(png_structp) {}

// The library calls, each under its own setjmp; false when the library
// reported an error. No object with a destructor lives in these frames.
bool WriteHeader(png_structp png, png_infop info, replace::NewFile* file, std::int64_t width,
                 std::int64_t height, png_text* texts, int text_count) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, file, WriteBytes, FlushBytes);
  if (text_count > 0) png_set_text(png, info, texts, text_count);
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

}  // namespace

PictureFile::PictureFile(const std::string& path, std::int64_t width, std::int64_t height,
                         const std::vector<PictureText>& texts)
    : path_(path) {
  try {
    file_ = std::make_unique<replace::NewFile>(
        replace::FindTarget(path, path, "a picture"));
  } catch (const replace::ReplaceError& error) {
    throw Failure(error.what());
  }
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnLibraryError, OnLibraryWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  png_ = png;
  info_ = info;
  if (info == nullptr) Fail("no memory for the image");
  std::vector<png_text> chunks;
  for (const PictureText& text : texts) {
    png_text chunk = {};
    chunk.compression = PNG_TEXT_COMPRESSION_NONE;
    chunk.key = const_cast<char*>(text.first.c_str());
    chunk.text = const_cast<char*>(text.second.c_str());
    chunk.text_length = text.second.size();
    chunks.push_back(chunk);
  }
  if (!WriteHeader(png, info, file_.get(), width, height, chunks.data(),
                   static_cast<int>(chunks.size()))) {
    Fail(library_error);
  }
}

PictureFile::~PictureFile() { Discard(); }

void PictureFile::Discard() {
  if (png_ != nullptr) {
    png_structp png = static_cast<png_structp>(png_);
    png_infop info = static_cast<png_infop>(info_);
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    png_ = info_ = nullptr;
  }
  file_.reset();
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
  try {
    file_->Close();
    replace::NewFile* const placed[] = {file_.get()};
    for (const std::string& left : replace::PutInPlace(placed)) {
      std::fprintf(stderr, "plaven-png: warning: cannot remove %s\n", left.c_str());
    }
  } catch (const replace::ReplaceError& error) {
    Fail(error.reason());
  }
  Discard();
}

}  // namespace png_tool
