// From the command line to the values to write: the picture's size, its
// rectangle (with square pixels from a centre and a width), the passes and
// the step thresholds.
#include <cfloat>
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

// "--max 100000": the option and its value as typed, to begin a message;
// empty for a value nobody typed.
std::string AsTyped(const Options& options, const char* option) {
  const auto typed = options.typed.find(option);
  return typed == options.typed.end() ? std::string() : typed->second;
}

std::string Prefixed(const std::string& as_typed, const std::string& text) {
  return as_typed.empty() ? text : as_typed + ": " + text;
}

void RequireRange(const std::string& as_typed, const char* what, std::int64_t value,
                  std::int64_t least, std::int64_t greatest) {
  if (value < least || value > greatest) {
    throw InputError(Prefixed(as_typed, std::string(what) + " " + std::to_string(value) +
                                            " is outside " + std::to_string(least) + " to " +
                                            std::to_string(greatest)));
  }
}

// The job holds every real in 32 bits: a value whose nearest 32-bit real
// is infinite cannot be written.
void RequireReal32(const std::string& as_typed, const char* what, double value) {
  if (std::isfinite(static_cast<float>(value))) return;
  char largest[32];
  std::snprintf(largest, sizeof largest, "%.8G", static_cast<double>(FLT_MAX));
  throw InputError(Prefixed(as_typed, std::string(what) + " is beyond the 32-bit range of the "
                                          "job's reals (at most " + largest + " in size)"));
}

// What the job can do nothing useful with: a MAX that gives another pass
// count than asked for, a grid size it stops at. Refused unless --force.
void RefuseUseless(const Options& options, const Request& r) {
  if (options.force) return;
  const job::JobParameters p{static_cast<std::int32_t>(r.nx), static_cast<std::int32_t>(r.ny),
                             static_cast<std::int32_t>(r.max)};
  for (const Warning& warning : ValueWarnings(p, 0, {}, job::kReadNST)) {
    const char* option = warning.kind == WarningKind::PassCount ? "--max"
                         : warning.kind == WarningKind::GridSize ? "--size"
                                                                 : nullptr;
    if (option == nullptr) continue;
    throw InputError(Prefixed(AsTyped(options, option), warning.text) +
                     "; give --force to write it all the same");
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
  RequireRange(AsTyped(options, "--size"), "NX", request.nx, 1, kGreatestInteger);
  RequireRange(AsTyped(options, "--size"), "NY", request.ny, 1, kGreatestInteger);
  if (options.max) request.max = *options.max;
  RequireRange(AsTyped(options, "--max"), "MAX", request.max, kLeastInteger, kGreatestInteger);
  if (options.rmax) request.rmax = *options.rmax;
  RequireReal32(AsTyped(options, "--rmax"), "RMAX", request.rmax);

  if (options.rect) {
    const std::array<double, 4>& r = *options.rect;
    request.xmin = r[0];
    request.xmax = r[1];
    request.ymin = r[2];
    request.ymax = r[3];
    for (double corner : r) RequireReal32(AsTyped(options, "--rect"), "a corner", corner);
  } else {
    const auto [cx, cy] = options.center.value_or(std::pair{-0.75, 0.0});
    const double width = options.width.value_or(3.5);
    if (!(width > 0)) throw InputError(Prefixed(AsTyped(options, "--width"), "the width must be above 0"));
    if (request.nx < 2) {
      throw InputError("square pixels need at least 2 columns; give --rect for one column");
    }
    const double step = width / static_cast<double>(request.nx - 1);
    const double height = step * static_cast<double>(request.ny - 1);
    request.xmin = cx - width / 2;
    request.xmax = cx + width / 2;
    request.ymin = cy - height / 2;
    request.ymax = cy + height / 2;
    std::string as_typed = AsTyped(options, "--center");
    const std::string width_typed = AsTyped(options, "--width");
    as_typed += as_typed.empty() || width_typed.empty() ? width_typed : " " + width_typed;
    for (double corner : {request.xmin, request.xmax, request.ymin, request.ymax}) {
      RequireReal32(as_typed, "the rectangle", corner);
    }
  }

  if (options.steps) {
    request.thresholds = *options.steps;
    request.nst = static_cast<std::int64_t>(request.thresholds.size());
    RequireRange(AsTyped(options, "--steps"), "the number of thresholds", request.nst, 1,
                 kMostThresholds);
    for (double threshold : request.thresholds) {
      RequireReal32(AsTyped(options, "--steps"), "a threshold", threshold);
    }
  } else {
    if (options.nst) request.nst = *options.nst;
    RequireRange(AsTyped(options, "--nst"), "NST", request.nst, 0, kMostThresholds);
    request.thresholds = DefaultLadder(request.rmax, request.nst);
    // Far enough down the 32-bit reals run out and the ladder stops falling.
    for (std::size_t k = 1; k < request.thresholds.size(); ++k) {
      if (!(static_cast<float>(request.thresholds[k]) <
            static_cast<float>(request.thresholds[k - 1]))) {
        throw InputError(Prefixed(AsTyped(options, "--nst"), "") + "the default ladder from RMAX stops falling after " +
                         std::to_string(k) + " thresholds; give --nst " + std::to_string(k) +
                         " or less, or the thresholds with --steps");
      }
    }
  }
  RefuseUseless(options, request);
  return request;
}

}  // namespace inp
