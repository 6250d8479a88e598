// From the command line to the values to write: the picture's size, its
// rectangle (with square pixels from a centre and a width), the passes and
// the step thresholds.
#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>

#include "inp/inp.h"

namespace inp {
namespace {

// The integers an "(I10)" field holds: ten columns.
constexpr std::int64_t kLeastInteger = -999999999;
constexpr std::int64_t kGreatestInteger = 2147483647;
constexpr std::int64_t kMostThresholds = 32767;

void RequireRange(const char* what, std::int64_t value, std::int64_t least,
                  std::int64_t greatest) {
  if (value < least || value > greatest) {
    throw InputError(std::string(what) + " " + std::to_string(value) + " is outside " +
                     std::to_string(least) + " to " + std::to_string(greatest));
  }
}

double ThreeDigits(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return std::strtod(text, nullptr);
}

}  // namespace

std::vector<double> DefaultLadder(double rmax, std::int64_t nst) {
  std::vector<double> ladder;
  for (std::int64_t k = 1; k <= nst; ++k) {
    ladder.push_back(ThreeDigits(rmax * std::exp2(-0.5 * static_cast<double>(k))));
  }
  return ladder;
}

Request RequestFrom(const Options& options) {
  Request request;
  if (options.size) std::tie(request.nx, request.ny) = *options.size;
  RequireRange("NX", request.nx, 1, kGreatestInteger);
  RequireRange("NY", request.ny, 1, kGreatestInteger);
  if (options.max) request.max = *options.max;
  RequireRange("MAX", request.max, kLeastInteger, kGreatestInteger);
  if (options.rmax) request.rmax = *options.rmax;

  if (options.rect) {
    const std::array<double, 4>& r = *options.rect;
    request.xmin = r[0];
    request.xmax = r[1];
    request.ymin = r[2];
    request.ymax = r[3];
  } else {
    const auto [cx, cy] = options.center.value_or(std::pair{-0.75, 0.0});
    const double width = options.width.value_or(3.5);
    if (!(width > 0)) throw InputError("--width must be above 0");
    if (request.nx < 2) {
      throw InputError("square pixels need at least 2 columns; give --rect for one column");
    }
    const double step = width / static_cast<double>(request.nx - 1);
    const double height = step * static_cast<double>(request.ny - 1);
    request.xmin = cx - width / 2;
    request.xmax = cx + width / 2;
    request.ymin = cy - height / 2;
    request.ymax = cy + height / 2;
  }

  if (options.steps) {
    request.thresholds = *options.steps;
    request.nst = static_cast<std::int64_t>(request.thresholds.size());
    RequireRange("the number of thresholds", request.nst, 1, kMostThresholds);
  } else {
    if (options.nst) request.nst = *options.nst;
    RequireRange("NST", request.nst, 0, kMostThresholds);
    request.thresholds = DefaultLadder(request.rmax, request.nst);
    // Far enough down the 32-bit reals run out and the ladder stops falling.
    for (std::size_t k = 1; k < request.thresholds.size(); ++k) {
      if (!(static_cast<float>(request.thresholds[k]) <
            static_cast<float>(request.thresholds[k - 1]))) {
        throw InputError("the default ladder from RMAX stops falling after " +
                         std::to_string(k) + " thresholds; give --nst " + std::to_string(k) +
                         " or less, or the thresholds with --steps");
      }
    }
  }
  return request;
}

}  // namespace inp
