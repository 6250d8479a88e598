/*
 * Turns the command line into an Options value and holds the usage text. ParseOptions walks the
 * arguments once, takes a word without a leading dash as the result file and hands each option to
 * ApplyOption, which asks for a value only when the option needs one. The small parsers reject
 * malformed text with a UsageFailure, so a bad argument ends the parse at once. The picture's name
 * is derived last, when the result path is settled.
 */
#include "png/options.h"

#include <cctype>
#include <charconv>

#include "host/host.h"
#include "inp/inp.h"
#include "png/failure.h"

namespace png_tool {

namespace {

// The whole text must be the number: empty text, trailing characters and a value out of range for
// Number all give nothing. A minus sign is accepted, but a plus sign or a leading blank is not.
template <typename Number>
std::optional<Number> ParseNumber(std::string_view text) {
  Number value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// "NXxNY", for instance "640x480".
Grid ParseSize(const std::string& text) {
  // Splits at the first x only, so 640x480x2 leaves 480x2 as the second number and is refused.
  // Zero or negative sides get through here; GridProblem turns them down later.
  const std::size_t x = text.find_first_of("xX");
  if (x != std::string::npos) {
    const auto nx = ParseNumber<std::int64_t>(std::string_view(text).substr(0, x));
    const auto ny = ParseNumber<std::int64_t>(std::string_view(text).substr(x + 1));
    if (nx && ny) return Grid{*nx, *ny};
  }
  throw UsageFailure("--size wants NXxNY, for instance 640x480, not \"" + text + "\"");
}

Scale ParseScale(const std::string& text) {
  if (text == "log") return Scale::Logarithmic;
  if (text == "linear") return Scale::Linear;
  if (text == "histogram") return Scale::Histogram;
  throw UsageFailure("--scale wants log, linear or histogram, not \"" + text + "\"");
}

// A built-in palette's name, else a palette file.
Palette ParsePalette(const std::string& text) {
  // Built-in names come first, so a file called fire in the working directory is reached only by a
  // path such as ./fire.
  if (const Palette* palette = FindPalette(text)) return *palette;
  if (host::IsExisting(text)) return ReadPaletteFile(text);
  std::string names;
  for (const Palette& palette : Palettes()) names.append(" ").append(palette.name);
  throw UsageFailure("no palette \"" + text + "\": no file of that name, and the built-in "
                     "ones are:" + names);
}

// One option and its value, if it takes one, applied to `options`.
template <typename Value>
void ApplyOption(const std::string& word, bool attached, Value value, Options& options) {
  // Refuses a value joined to a switch, as in --partial=yes, instead of dropping it. A value given
  // as a separate word is not seen here and is taken as the next argument.
  auto flag = [&](bool& target) {
    if (attached) throw UsageFailure(word + " takes no value");
    target = true;
  };
  if (word == "--help" || word == "-h") {
    flag(options.help);
  } else if (word == "--version") {
    flag(options.version);
  } else if (word == "-o") {
    options.picture_path = value();
  } else if (word == "--npy") {
    options.npy_path = value();
  } else if (word == "--size") {
    options.size = ParseSize(value());
  } else if (word == "--nst") {
    const std::string text = value();
    // Negative numbers and 0 are accepted, since the colouring of bounded points depends on the
    // sign of NST.
    options.nst = ParseNumber<std::int32_t>(text);
    if (!options.nst) throw UsageFailure("--nst wants an integer, not \"" + text + "\"");
  } else if (word == "--palette") {
    options.palette = ParsePalette(value());
  } else if (word == "--scale") {
    options.scale = ParseScale(value());
  } else if (word == "--partial") {
    flag(options.partial);
  } else {
    throw UsageFailure("unknown option " + word + " (see --help)");
  }
}

}  // namespace

// Swaps the extension of the last path component for .png or .PNG. PLAVEN.BIN gives PLAVEN.PNG,
// out.bin gives out.png, and run.01, whose extension has no letters, gives run.01 without its
// ending plus .png.
std::string PictureBeside(const std::string& result_path) {
  const std::size_t slash = result_path.rfind('/');
  const std::size_t leaf = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = result_path.rfind('.');
  // A dot inside a directory name or at the start of the file name begins no extension: a.b/run
  // gives a.b/run.png and .bin gives .bin.png. Setting dot to the full length makes the later
  // substr keep the whole path.
  if (dot == std::string::npos || dot <= leaf) dot = result_path.size();
  // The minimum matters when there is no extension: dot + 1 would then lie past the end, and
  // substr would throw.
  const std::string extension = result_path.substr(std::min(dot + 1, result_path.size()));
  bool letters = false, lower = false;
  std::string folded;
  for (char c : extension) {
    // The casts to unsigned char are needed because these functions are undefined for negative
    // values, which a plain char can hold for bytes above 127.
    letters = letters || std::isalpha(static_cast<unsigned char>(c));
    lower = lower || std::islower(static_cast<unsigned char>(c));
    folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const std::string png = letters && !lower ? ".PNG" : ".png";
  // A result that is itself named .png: the picture never takes its place.
  if (folded == "png") return result_path + png;
  return result_path.substr(0, dot) + png;
}

Options ParseOptions(const std::vector<std::string>& arguments) {
  Options options;
  bool have_result = false;
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    std::string word = arguments[k];
    // A lone dash or an empty argument is too short to be an option and counts as the result file.
    if (word.size() < 2 || word[0] != '-') {
      if (have_result) throw UsageFailure("one result file only, not also " + word);
      options.result_path = word;
      have_result = true;
      continue;
    }
    const std::optional<std::string> attached = inp::SplitAttachedValue(word);
    // The callback reads the value on demand. When none is attached it takes the next argument and
    // moves k past it, so the loop does not meet it again as an option or a result file. That word
    // may itself start with a dash, so --nst -5 gives -5.
    ApplyOption(word, attached.has_value(), [&]() -> std::string {
      if (attached) return *attached;
      if (k + 1 == arguments.size()) throw UsageFailure(word + " wants a value");
      return arguments[++k];
    }, options);
  }
  // Done after the loop because the result file may follow the options. Asking only for --npy
  // leaves picture_path empty, and no picture is made.
  if (!options.picture_path && !options.npy_path) {
    options.picture_path = PictureBeside(options.result_path);
  }
  return options;
}

// The palette list is built from the table, so a palette added there appears here without further
// change.
std::string UsageText() {
  std::string palettes;
  for (const Palette& palette : Palettes()) {
    // Pads names to a column of 10: classic gets 3 blanks. A built-in name must not exceed 10
    // characters, because the subtraction is unsigned and would wrap. The default is recognised by
    // address, which works because both functions refer to the same static table.
    palettes += "  " + std::string(palette.name) +
                std::string(10 - palette.name.size(), ' ') + std::string(palette.look) +
                (&palette == &DefaultPalette() ? " (the default)" : "") + "\n";
  }
  return "Usage: plaven-png [RESULT] [-o PICTURE] [--npy FILE] [--size NXxNY] [--nst N]\n"
         "                  [--palette NAME|FILE] [--scale log|linear|histogram]\n"
         "                  [--partial]\n"
         "\n"
         "Turns a result file of plaven (RESULT, default PLAVEN.BIN) into an RGB\n"
         "PNG image, NX pixels wide and NY high, with grid row 0 (YMIN) at the\n"
         "bottom and row NY-1 (YMAX) at the top. The picture is named after RESULT\n"
         "and put beside it (out.bin gives out.png, PLAVEN.BIN PLAVEN.PNG) unless\n"
         "-o names it. It carries the run's values in text chunks (plaven-inp\n"
         "--from PICTURE writes the inputs again).\n"
         "\n"
         "  --size NXxNY    the grid size; without it NX and NY are read from lines\n"
         "                  1 and 2 of the PLAVEN.INP beside RESULT\n"
         "  --nst N         the job's NST; without it NST is read from line 9 of\n"
         "                  that PLAVEN.INP when it can be\n"
         "  --palette NAME  the colours of escaped points: a palette below, or a\n"
         "                  file of colours, one a line (#RRGGBB or R G B)\n"
         "  --scale S       how passes spread over the palette, from the smallest\n"
         "                  pass in the file to the largest: histogram (the default:\n"
         "                  each colour band covers an equal share of the escaped\n"
         "                  points), log or linear\n"
         "  --npy FILE      the values as a NumPy array of 16-bit integers, shape\n"
         "                  (NY, NX), row 0 at YMIN; then a picture only with -o\n"
         "  --partial       draw a result file with fewer records than the grid holds\n"
         "                  (a run that was interrupted or is still going; a torn\n"
         "                  last record is left out): the missing points are grey\n"
         "  -o PICTURE      the image file; it is replaced only by a complete image\n"
         "  -h, --help      this text\n"
         "  --version       the version of plaven-png\n"
         "\n"
         "Palettes:\n" +
         palettes +
         "\n"
         "Values: 1 to 32767 (the escape pass) take the palette. Minus a step\n"
         "class (-1 to -NST) takes a dark shade, one per class, lightest for\n"
         "class 1. A bounded point without a class is black: the value 0 (NST 0)\n"
         "or, when NST is negative, the value -NST (which is positive: with NST\n"
         "unknown it would be drawn as an escape pass). When NST is unknown, 0 is\n"
         "black and every positive value an escape pass.\n"
         "\n"
         "The file is checked before anything is drawn: whole 72-byte records\n"
         "with both length fields 72, NX*NY/32 of them (with --partial, at most\n"
         "that many). A value follows its option after a blank or an \"=\". Exit\n"
         "status 0 when the picture was written, 1 for a bad or unreadable file,\n"
         "2 for a wrong command line.\n";
}

}  // namespace png_tool
