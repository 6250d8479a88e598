// What plaven-inp shows: each line of the input files and what the job
// takes from it, the console lines in which the job will echo the values,
// and the pixel steps.
#include <cstdio>
#include <string_view>

#include "inp/inp.h"
#include "io/io.h"

namespace inp {
namespace {

// An image of blanks only comes back whole: it has no first non-blank, and substr would throw if
// given npos as its start.
std::string Unpadded(std::string_view image) {
  const std::size_t start = image.find_first_not_of(' ');
  return std::string(start == std::string_view::npos ? image : image.substr(start));
}

// The length comes from the array, not from a terminator, so the result has the full item width
// with its padding.
std::string IntegerImage(std::int32_t value) {
  char image[io::kIntegerItemWidth];
  io::FormatInt32(value, image);
  return std::string(image, sizeof image);
}

std::string RealImage(float value) {
  char image[io::kRealItemWidth];
  io::FormatReal32(value, image);
  return std::string(image, sizeof image);
}

// A line's text for the listing: between quotes, control characters
// escaped, long lines cut.
std::string Quoted(const std::string& line) {
  constexpr std::size_t kShown = 40;
  std::string text = "\"";
  // The limit counts bytes of the line, not characters shown: 40 tabs pass uncut and take 80
  // characters.
  for (std::size_t k = 0; k < line.size() && k < kShown; ++k) {
    // Where char is signed, a byte of 0x80 or more would be negative and pass for a control
    // character; as unsigned it is copied unchanged.
    const unsigned char c = static_cast<unsigned char>(line[k]);
    if (c == '\t') {
      text += "\\t";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      text += escape;
    } else {
      text += static_cast<char>(c);
    }
  }
  text += line.size() > kShown ? "\"..." : "\"";
  return text;
}

std::string Name(const ValueReading& value) {
  if (value.number > 0) return "threshold " + std::to_string(value.number);
  return std::string(value.read->name);
}

// What the job takes from line `line` of a file.
std::string LineUse(const FileReading& file, int line) {
  for (const ValueReading& value : file.values) {
    if (value.failure) {
      if (line == value.first_line) {
        return Name(value) + ": error " + std::to_string(*value.failure) + ", the job ends";
      }
      // A failure claims its first line and everything after it, and its last_line is not looked
      // at. Earlier lines are left to the other values.
      if (line > value.first_line) return "not read: the job has ended";
      continue;
    }
    if (line >= value.first_line && line < value.last_line) return "holds no value: passed over";
    if (line == value.last_line) return Name(value) + " = " + ValueImage(value);
  }
  // Without a failure, the lines after the last value end up here, as does every line of a file
  // with no values.
  return "never read";
}

void ListFile(const FileReading& file, std::string& out) {
  using State = FileReading::State;
  out += file.name;
  if (file.variable) out += " (" + file.path + ", from the variable " + file.name + ")";
  switch (file.state) {
    case State::Missing: out += ": missing\n"; return;
    case State::NotAFile: out += ": not a regular file\n"; return;
    case State::NotReached: out += ": not reached\n"; return;
    case State::Present: break;
  }
  // An empty file that is not marked as opened goes on to the plain heading below.
  if (file.opened && file.bytes.empty()) {
    out += ": empty, as the job leaves a missing one\n";
    return;
  }
  out += ":\n";
  const std::vector<std::string> lines = SplitLines(file.bytes);
  auto list = [&](std::size_t line, std::string shown) {
    char number[32];
    std::snprintf(number, sizeof number, "%6zu  ", line);
    // The size test matters because resize would cut a longer text. Such a text pushes its use to
    // the right instead.
    if (shown.size() < 24) shown.resize(24, ' ');
    out += number + shown + "  " + LineUse(file, static_cast<int>(line)) + "\n";
  };
  for (std::size_t k = 0; k < lines.size(); ++k) list(k + 1, Quoted(lines[k]));
  // A read that met the end of the file.
  if (!file.values.empty() && file.values.back().failure &&
      file.values.back().first_line > static_cast<int>(lines.size())) {
    list(static_cast<std::size_t>(file.values.back().first_line), "(the end of the file)");
  }
}

}  // namespace

// The read's integer flag tells which of the two value fields counts; the other is ignored.
std::string ValueImage(const ValueReading& value) {
  return Unpadded(value.read->integer ? IntegerImage(value.integer) : RealImage(value.real));
}

// The images keep their padding here, unlike in the listing. NST comes from the reading itself,
// not from its JobParameters.
std::vector<std::string> EchoLines(const InputReading& reading) {
  const job::JobParameters& p = reading.values;
  return {"NX,NY=" + IntegerImage(p.NX) + " " + IntegerImage(p.NY),
          "MAX=" + IntegerImage(p.MAX),
          "RMAX=" + RealImage(p.RMAX),
          "XMIN/MAX=" + RealImage(p.XMIN) + " " + RealImage(p.XMAX),
          "YMIN/MAX=" + RealImage(p.YMIN) + " " + RealImage(p.YMAX),
          "NST=" + IntegerImage(reading.nst),
          "readsteps.........NST=" + IntegerImage(reading.nst)};
}

std::string PixelLine(const job::JobParameters& p) {
  // With a single column or row there is no step between pixels, so callers get an empty string.
  if (p.NX < 2 || p.NY < 2) return "";
  const float dx = job::GridSpacing(p.XMIN, p.XMAX, p.NX);
  const float dy = job::GridSpacing(p.YMIN, p.YMAX, p.NY);
  std::string line = "pixel step: DX = " + Unpadded(RealImage(dx)) +
                     ", DY = " + Unpadded(RealImage(dy));
  // The 32-bit steps must be exactly equal. Steps differing only in their last bits go on to the
  // ratio, which four digits may still show as 1.
  if (dx == dy) return line + " (square pixels)";
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%.4g", static_cast<double>(dy) / static_cast<double>(dx));
  return line + " (DY/DX = " + ratio + ")";
}

std::string Listing(const InputReading& reading) {
  std::string out;
  ListFile(reading.parameters, out);
  ListFile(reading.steps, out);
  return out;
}

}  // namespace inp
