/*
 * Holds the built-in palettes and works out colours by mixing neighbouring ones. Escaped points go
 * through RampColour along a palette's stops, bounded ones through ClassShade between two fixed
 * dark shades.
 */
#include "png/palette.h"

#include <algorithm>
#include <cmath>

namespace png_tool {

namespace {

// Each ramp starts well above the lightest class shade, so no escaped
// point can be taken for a bounded one.
const std::vector<Palette>& BuiltIn() {
  static const std::vector<Palette> palettes{
      {"classic", "deep blue, white, gold",
       {{0x14, 0x2c, 0x8c}, {0x20, 0x6b, 0xcb}, {0xed, 0xff, 0xff}, {0xff, 0xaa, 0x00}}},
      {"fire", "dark red, orange, pale yellow",
       {{0xa0, 0x20, 0x00}, {0xe0, 0x60, 0x00}, {0xff, 0xc0, 0x20}, {0xff, 0xff, 0xe0}}},
      {"ocean", "slate, teal, foam",
       {{0x10, 0x40, 0x60}, {0x00, 0x90, 0xa0}, {0x60, 0xe0, 0xd0}, {0xf0, 0xff, 0xf8}}},
      {"grey", "dark grey to white", {{0x40, 0x40, 0x40}, {0xff, 0xff, 0xff}}},
  };
  return palettes;
}

constexpr Rgb kLightestShade{0x28, 0x28, 0x30};
constexpr Rgb kDarkestShade{0x08, 0x08, 0x0c};

// Expects t from 0 to 1, so the rounded result stays within a byte; the difference is an int and
// may be negative.
std::uint8_t Mix(std::uint8_t from, std::uint8_t to, double t) {
  return static_cast<std::uint8_t>(std::lround(from + (to - from) * t));
}

Rgb Mix(const Rgb& from, const Rgb& to, double t) {
  return {Mix(from.r, to.r, t), Mix(from.g, to.g, t), Mix(from.b, to.b, t)};
}

}  // namespace

std::span<const Palette> Palettes() { return BuiltIn(); }

const Palette& DefaultPalette() { return BuiltIn()[0]; }

const Palette* FindPalette(std::string_view name) {
  for (const Palette& palette : BuiltIn()) {
    if (palette.name == name) return &palette;
  }
  return nullptr;
}

// Needs at least two stops. With four stops, t = 0.5 gives at = 1.5, halfway between the second
// and third. At t = 1 the span is held to the last one, which then yields the final stop.
Rgb RampColour(const Palette& palette, double t) {
  const std::size_t spans = palette.stops.size() - 1;
  const double at = std::clamp(t, 0.0, 1.0) * static_cast<double>(spans);
  const std::size_t span = std::min(static_cast<std::size_t>(at), spans - 1);
  return Mix(palette.stops[span], palette.stops[span + 1], at - static_cast<double>(span));
}

// Classes count from 1, and k above classes gets the darkest shade. Class 3 of 5 gives t = 0.5 and
// the colour 24, 24, 30.
Rgb ClassShade(std::int32_t k, std::int32_t classes) {
  if (classes <= 1) return kLightestShade;
  const double t = static_cast<double>(std::min(k, classes) - 1) / (classes - 1);
  return Mix(kLightestShade, kDarkestShade, t);
}

}  // namespace png_tool
