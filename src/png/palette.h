// The colours of a picture: a smooth ramp for escaped points, built in and
// chosen by name or read from a file, and one set of dark shades for the
// step classes of bounded points.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace png_tool {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct Palette {
  std::string name;
  std::string look;          // a few words for the usage text
  std::vector<Rgb> stops;    // the ramp from the fastest escape to the slowest, 2 or more
};

std::span<const Palette> Palettes();
const Palette& DefaultPalette();
const Palette* FindPalette(std::string_view name);

// A palette file: one colour a line, "#RRGGBB" or three numbers from 0 to
// 255 ("R G B" or "R,G,B"), anything after the colour ignored; empty lines
// and lines that begin with "#" and a blank, or "//", are comments. At
// least two colours. Raises a Failure naming the file and the line.
Palette ReadPaletteFile(const std::string& path);

// The ramp at `t` from 0 (first stop) to 1 (last stop), the stops spaced
// evenly and joined by straight lines.
Rgb RampColour(const Palette& palette, double t);

// Bounded points: step class `k` of `classes` (1 <= k), from the lightest
// dark shade for class 1 (the largest final modulus) to the darkest for
// the last class; a class beyond `classes` takes the darkest. Every shade
// is darker than any built-in ramp colour.
Rgb ClassShade(std::int32_t k, std::int32_t classes);
// Bounded points without a class.
constexpr Rgb kUnclassifiedColour{0, 0, 0};
// Points whose record is not in a partial result file.
constexpr Rgb kMissingColour{128, 128, 128};

}  // namespace png_tool
