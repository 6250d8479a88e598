// Reading PLAVEN.INP as the job does: one text record (a CR LF line) per
// read statement, integers taken from columns 1-10 with the columns beyond
// the line's end read as blanks.
//
// The job reads its nine values with one statement each. Lines 6 and 7
// (XMAX, YMIN) are free-form reads, which pass over lines holding nothing
// but blanks and tabs before they find their value; the line counting
// below does the same, so NST is taken from the line the job takes it from.
#include "png/parameter_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host/host.h"
#include "io/io.h"

namespace png_tool {

namespace {

constexpr std::size_t kIntegerFieldWidth = 10;
constexpr int kNxLine = 1;
constexpr int kNyLine = 2;
constexpr int kFreeFormLines[] = {6, 7};
constexpr int kNstLine = 9;

// What an error number of a line read or an integer conversion means here.
std::string Explain(io::ErrorNumber error) {
  switch (error) {
    case run::err::kEndOfFile: return "the file ends before it";
    case run::err::kLineEnd: return "it does not end with CR LF (error 3023)";
    case run::err::kLineTooLong: return "it is too long (error 3024)";
    case run::err::kReadStart: return "it cannot be read (error 3087)";
    case run::err::kIntegerDigit: return "columns 1-10 hold no integer (error 2514)";
    case run::err::kSignLast: return "columns 1-10 hold a sign without digits (error 2530)";
    case run::err::kIntegerRange: return "columns 1-10 hold an integer out of range (error 2531)";
    default: return "error " + std::to_string(error);
  }
}

bool IsBlankRecord(const io::InputRecord& record) {
  for (std::uint32_t k = 0; k < record.length; ++k) {
    if (record.characters[k] != ' ' && record.characters[k] != '\t') return false;
  }
  return true;
}

// Reads the parameter file line by line, counting lines as the job's read
// statements do.
class ParameterReader {
 public:
  explicit ParameterReader(int handle) : handle_(handle) {}

  // Moves to the record of line `line` (a later one than the current);
  // returns 0 or the error of the failing read.
  io::ErrorNumber MoveTo(int line) {
    while (line_ < line) {
      ++line_;
      io::ErrorNumber error = io::ReadTextRecord(handle_);
      if (error != 0) return error;
      if (IsFreeForm(line_)) {
        while (IsBlankRecord(io::CurrentRecord)) {
          error = io::ReadTextRecord(handle_);
          if (error != 0) return error;
        }
      }
    }
    return 0;
  }

  // The integer in columns 1-10 of the current record.
  io::ErrorNumber Integer(std::int32_t* value) const {
    std::uint8_t field[kIntegerFieldWidth];
    const io::InputRecord& record = io::CurrentRecord;
    for (std::size_t k = 0; k < kIntegerFieldWidth; ++k) {
      field[k] = k < record.length ? record.characters[k] : ' ';
    }
    return io::ConvertIntegerField(field, kIntegerFieldWidth, io::BlankMode::Null, value);
  }

 private:
  static bool IsFreeForm(int line) {
    for (int free_form : kFreeFormLines) {
      if (line == free_form) return true;
    }
    return false;
  }

  int handle_;
  int line_ = 0;
};

}  // namespace

std::string ParameterFileBeside(const std::string& result_path) {
  const std::filesystem::path directory = std::filesystem::path(result_path).parent_path();
  const std::string name = directory.empty() ? "PLAVEN.INP" : (directory / "PLAVEN.INP").string();
  return host::MapExistingName(name);
}

ParameterValues ReadParameterFile(const std::string& path) {
  ParameterValues values;
  if (io::RecordBuffer == nullptr && !io::AllocateRecordBuffer(io::kDefaultMaxRecordLength)) {
    values.problem = "no memory for the record buffer";
    return values;
  }
  // Without blocking: a FIFO without a writer reads as an empty file.
  const int handle = host::OpenReadOnly(path);
  if (handle < 0) {
    values.problem = "cannot open it";
    values.unreadable = errno != ENOENT;
    if (values.unreadable) values.problem += std::string(": ") + std::strerror(errno);
    return values;
  }

  ParameterReader reader(handle);
  struct Wanted {
    int line;
    const char* name;
    std::optional<std::int32_t>* value;
  };
  const Wanted wanted[] = {
      {kNxLine, "NX", &values.nx}, {kNyLine, "NY", &values.ny}, {kNstLine, "NST", &values.nst}};
  for (const Wanted& w : wanted) {
    std::int32_t value = 0;
    io::ErrorNumber error = reader.MoveTo(w.line);
    if (error == 0) error = reader.Integer(&value);
    if (error != 0) {
      values.problem = "line " + std::to_string(w.line) + " (" + w.name + "): " + Explain(error);
      values.unreadable = error == run::err::kReadStart;
      break;
    }
    *w.value = value;
  }
  host::CloseFile(handle);
  return values;
}

}  // namespace png_tool
