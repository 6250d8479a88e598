#include "png/options.h"

#include <charconv>

#include "png/failure.h"

namespace png_tool {

namespace {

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
  throw UsageFailure("--scale wants log or linear, not \"" + text + "\"");
}

const Palette* ParsePalette(const std::string& text) {
  if (const Palette* palette = FindPalette(text)) return palette;
  std::string names;
  for (const Palette& palette : Palettes()) names.append(" ").append(palette.name);
  throw UsageFailure("no palette \"" + text + "\"; there are:" + names);
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& arguments) {
  Options options;
  bool have_result = false;
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    const std::string& word = arguments[k];
    auto value = [&]() -> const std::string& {
      if (k + 1 == arguments.size()) throw UsageFailure(word + " wants a value");
      return arguments[++k];
    };
    if (word == "--help" || word == "-h") {
      options.help = true;
    } else if (word == "-o") {
      options.picture_path = value();
    } else if (word == "--size") {
      options.size = ParseSize(value());
    } else if (word == "--nst") {
      const std::string& text = value();
      options.nst = ParseNumber<std::int32_t>(text);
      if (!options.nst) throw UsageFailure("--nst wants an integer, not \"" + text + "\"");
    } else if (word == "--palette") {
      options.palette = ParsePalette(value());
    } else if (word == "--scale") {
      options.scale = ParseScale(value());
    } else if (word == "--partial") {
      options.partial = true;
    } else if (word.size() > 1 && word[0] == '-') {
      throw UsageFailure("unknown option " + word + " (see --help)");
    } else if (have_result) {
      throw UsageFailure("one result file only, not also " + word);
    } else {
      options.result_path = word;
      have_result = true;
    }
  }
  return options;
}

std::string UsageText() {
  std::string palettes;
  for (const Palette& palette : Palettes()) {
    palettes += "  " + std::string(palette.name) +
                std::string(10 - palette.name.size(), ' ') + std::string(palette.look) +
                (&palette == &DefaultPalette() ? " (the default)" : "") + "\n";
  }
  return "Usage: plaven-png [RESULT] [-o PICTURE] [--size NXxNY] [--nst N]\n"
         "                  [--palette NAME] [--scale log|linear] [--partial]\n"
         "\n"
         "Turns a result file of plaven (RESULT, default PLAVEN.BIN) into an RGB\n"
         "PNG image (PICTURE, default PLAVEN.PNG), NX pixels wide and NY high, with\n"
         "grid row 0 (YMIN) at the bottom and row NY-1 (YMAX) at the top.\n"
         "\n"
         "  --size NXxNY    the grid size; without it NX and NY are read from lines\n"
         "                  1 and 2 of the PLAVEN.INP beside RESULT\n"
         "  --nst N         the job's NST; without it NST is read from line 9 of\n"
         "                  that PLAVEN.INP when it can be\n"
         "  --palette NAME  the colours of escaped points\n"
         "  --scale S       how passes spread over the palette: log (the default)\n"
         "                  or linear, from pass 1 to the largest in the file\n"
         "  --partial       draw a result file with fewer records than the grid holds\n"
         "                  (a run that was interrupted or is still going; a torn\n"
         "                  last record is left out): the missing points are grey\n"
         "  -o PICTURE      the image file; it is replaced only by a complete image\n"
         "  --help          this text\n"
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
         "that many). Exit status 0 when the picture was written, 1 for a bad or\n"
         "unreadable file, 2 for a wrong command line.\n";
}

}  // namespace png_tool
