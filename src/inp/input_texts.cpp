// The text of the two input files: one CR LF line for each of the job's
// reads, integers right-justified in their fields, reals right-justified in
// theirs (20 columns for a free-form read) and always with a decimal point,
// so that no implied decimal places apply.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "inp/inp.h"
#include "io/io.h"

namespace inp {
namespace {

constexpr int kFreeFormWidth = 20;

std::string RightJustified(const std::string& text, int width) {
  return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(text.size()))),
                     ' ') +
         text;
}

// The line for one of the job's reads: `integer` for an integer read, else
// `real`.
std::string Line(const job::ValueRead& read, std::int64_t integer, double real) {
  io::FieldLayout layout;
  if (!read.layout.empty()) io::ParseFieldLayout(read.layout, &layout);
  if (read.integer) return RightJustified(std::to_string(integer), layout.width) + "\r\n";
  const int width = read.layout.empty() ? kFreeFormWidth : layout.width;
  return RightJustified(RealText(real, width, layout.decimals), width) + "\r\n";
}

// "%G" text with an explicit point: 4 becomes 4.0, 1E-07 becomes 1.0E-07.
std::string WithPoint(const std::string& text) {
  if (text.find('.') != std::string::npos) return text;
  const std::size_t e = std::min(text.find('E'), text.size());
  return text.substr(0, e) + ".0" + text.substr(e);
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

std::string RealText(double value, int width, int decimals) {
  const float nearest = static_cast<float>(value);
  if (!std::isfinite(nearest)) {
    throw InputError("the value " + std::to_string(value) + " is beyond the 32-bit range");
  }
  for (int digits = 1; digits <= 9; ++digits) {
    char image[40];
    std::snprintf(image, sizeof image, "%.*G", digits, static_cast<double>(nearest));
    const std::string text = WithPoint(image);
    if (static_cast<int>(text.size()) > width) continue;
    const std::string field = RightJustified(text, width);
    float read = 0.0f;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(field.data());
    if (io::ConvertRealField(bytes, field.size(), decimals, 0, io::BlankMode::Null, &read) == 0 &&
        SameBits(read, nearest)) {
      return text;
    }
  }
  throw InputError("no text of at most " + std::to_string(width) + " columns reads as " +
                   std::to_string(value));
}

std::string ParameterFileText(const Request& r) {
  const std::int64_t integers[job::kParameterReadCount] = {r.nx, r.ny, r.max, 0, 0,
                                                           0,    0,    0,     r.nst};
  const double reals[job::kParameterReadCount] = {0,      0,      0,      r.rmax, r.xmin,
                                                  r.xmax, r.ymin, r.ymax, 0};
  std::string text;
  for (int k = 0; k < job::kParameterReadCount; ++k) {
    text += Line(job::kParameterReads[k], integers[k], reals[k]);
  }
  return text;
}

std::string StepFileText(const Request& r) {
  std::string text;
  for (double threshold : r.thresholds) text += Line(job::kThresholdRead, 0, threshold);
  return text;
}

}  // namespace inp
