// A palette from a file of colours, one a line.
#include <cerrno>
#include <charconv>
#include <cstring>

#include "host/host.h"
#include "png/failure.h"
#include "png/palette.h"

namespace png_tool {
namespace {

// A palette file is a short list; anything larger is not one.
constexpr std::size_t kLargestPaletteFile = 1 << 20;

// The one end that breaks out of the switch, kTooLarge, reaches the throw below it; the others
// return or throw on the spot.
std::string WholeFile(const std::string& path) {
  std::string bytes;
  switch (host::ReadWholeFile(path, bytes, kLargestPaletteFile)) {
    case host::WholeFileEnd::kRead: return bytes;
    case host::WholeFileEnd::kNotOpened:
      throw Failure(path + ": cannot open the palette: " + std::strerror(errno));
    case host::WholeFileEnd::kReadFailed:
      throw Failure(path + ": cannot read the palette: " + std::strerror(errno));
    case host::WholeFileEnd::kTooLarge: break;
  }
  throw Failure(path + ": more than " + std::to_string(kLargestPaletteFile) +
                " bytes: not a palette");
}

// The carriage return counts as blank so that a line ending in CR LF trims to the same text as one
// ending in LF.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "#RRGGBB", then a blank or the end.
bool HexColour(std::string_view text, Rgb* colour) {
  // The length is tested first, so text[0] and text[7] exist when they are read. "#FF80001" fails
  // here because its eighth character is no blank.
  if (text.size() < 7 || text[0] != '#' || (text.size() > 7 && !IsBlank(text[7]))) return false;
  std::uint8_t parts[3];
  for (int k = 0; k < 3; ++k) {
    const char* begin = text.data() + 1 + 2 * k;
    // Both digits are tested beforehand because from_chars would take "1g" as 1 and report
    // success. Two hex digits are at most 255, so its result needs no check.
    if (!IsHex(begin[0]) || !IsHex(begin[1])) return false;
    std::from_chars(begin, begin + 2, parts[k], 16);
  }
  *colour = {parts[0], parts[1], parts[2]};
  return true;
}

// "R G B" or "R,G,B", each 0 to 255.
bool DecimalColour(std::string_view text, Rgb* colour) {
  int parts[3];
  const char* at = text.data();
  const char* end = text.data() + text.size();
  // Commas are skipped only before the second and third number, so ",1 2 3" is refused.
  for (int k = 0; k < 3; ++k) {
    while (at < end && (IsBlank(*at) || (k > 0 && *at == ','))) ++at;
    const auto [stop, error] = std::from_chars(at, end, parts[k]);
    // The error is tested first: parts[k] holds no value when the conversion failed, as it does at
    // the end of the line.
    if (error != std::errc() || parts[k] < 0 || parts[k] > 255) return false;
    at = stop;
  }
  // "1 2 3 red" passes, while "1 2 3.5" and "1,2,3,4" are refused.
  if (at < end && !IsBlank(*at)) return false;
  *colour = {static_cast<std::uint8_t>(parts[0]), static_cast<std::uint8_t>(parts[1]),
             static_cast<std::uint8_t>(parts[2])};
  return true;
}

bool IsComment(std::string_view line) {
  // "#" alone and "# FF8000" are comments; "#FF8000" is not, as its second character is no blank.
  return line.empty() || line.starts_with("//") ||
         (line[0] == '#' && (line.size() == 1 || IsBlank(line[1])));
}

}  // namespace

Palette ReadPaletteFile(const std::string& path) {
  const std::string bytes = WholeFile(path);
  Palette palette{path, "from " + path, {}};
  std::size_t start = 0;
  // Comment lines are counted too, so the number in a message is the line's place in the file. A
  // last line without a newline ends at the file's size, which puts start past it and ends the
  // loop.
  for (int number = 1; start < bytes.size(); ++number) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    const std::string_view line = Trimmed(std::string_view(bytes).substr(start, end - start));
    start = end + 1;
    if (IsComment(line)) continue;
    Rgb colour;
    if (!HexColour(line, &colour) && !DecimalColour(line, &colour)) {
      throw Failure(path + " line " + std::to_string(number) + ": \"" + std::string(line) +
                    "\" is no colour: write #RRGGBB or R G B (0 to 255)");
    }
    palette.stops.push_back(colour);
  }
  // A file that is empty or holds only comments also ends up here.
  if (palette.stops.size() < 2) {
    throw Failure(path + ": a palette needs at least two colours, from the fastest escape "
                         "to the slowest");
  }
  return palette;
}

}  // namespace png_tool
