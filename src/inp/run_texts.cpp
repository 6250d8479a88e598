// The values of a run as text, and back: the chunks a picture carries so
// that it says what it shows, and the request that makes the run again.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "inp/inp.h"

namespace inp {
namespace {

// Both the writing and the lookup use this prefix, so changing it makes the chunks of existing
// pictures impossible to find.
constexpr const char* kPrefix = "plaven:";

// The shortest text that reads back as the same 32-bit real (9
// significant digits always do): 10 rather than 1e+01.
std::string RealChunk(float value) {
  std::string shortest;
  // Every digit count is tried, since fewer digits can give a longer text. For 10, one digit gives
  // 1e+01, which loses to 10; for 100000, five digits or fewer give 1e+05, which beats the
  // six-digit form.
  for (int digits = 9; digits >= 1; --digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    const float back = std::strtof(text, nullptr);
    // Comparing bits tells -0 from 0 and can let a NaN match, which == never does.
    if (std::memcmp(&back, &value, sizeof back) != 0) continue;
    if (shortest.empty() || std::strlen(text) <= shortest.size()) shortest = text;
  }
  return shortest;
}

// The first of several chunks with the same name wins. The pointer leads into texts, so it holds
// only while that vector is unchanged.
const std::string* Find(const std::vector<RunText>& texts, const std::string& name) {
  for (const RunText& text : texts) {
    if (text.first == kPrefix + name) return &text.second;
  }
  return nullptr;
}

std::string Need(const std::vector<RunText>& texts, const std::string& name,
                 const std::string& source) {
  if (const std::string* text = Find(texts, name)) return *text;
  throw InputError(source + ": no text chunk " + kPrefix + name +
                   " (a picture of plaven-png carries every value only when it found the run's "
                   "PLAVEN.INP and ZIRKO.DAT)");
}

template <typename Number>
Number Parsed(const std::string& text, const std::string& name, const std::string& source) {
  Number value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // The whole text must be the number. As an integer, "12 " and "1e5" are refused because the
  // parse stops early, "+5" because from_chars takes no plus sign, and a value too large for
  // Number through the error code.
  if (text.empty() || error != std::errc() || stop != end) {
    throw InputError(source + ": the text chunk " + kPrefix + name + " holds \"" + text +
                     "\", not a number");
  }
  return value;
}

}  // namespace

std::vector<RunText> RunTexts(std::int64_t nx, std::int64_t ny, std::optional<std::int32_t> nst,
                              const InputReading* reading) {
  std::vector<RunText> texts;
  auto add = [&](const char* name, const std::string& text) {
    texts.emplace_back(kPrefix + std::string(name), text);
  };
  add("NX", std::to_string(nx));
  add("NY", std::to_string(ny));
  const job::JobParameters* p = nullptr;
  // A reading that is incomplete or has another size does not describe this picture, so its values
  // are left out. Otherwise p is set, and the reading's NST replaces the caller's.
  if (reading != nullptr && reading->complete && reading->values.NX == nx &&
      reading->values.NY == ny) {
    p = &reading->values;
    nst = reading->nst;
  }
  if (p != nullptr) {
    add("MAX", std::to_string(p->MAX));
    add("RMAX", RealChunk(p->RMAX));
    add("XMIN", RealChunk(p->XMIN));
    add("XMAX", RealChunk(p->XMAX));
    add("YMIN", RealChunk(p->YMIN));
    add("YMAX", RealChunk(p->YMAX));
  }
  // NST can be written without the other values when the caller knows it. RequestFromTexts then
  // still refuses the picture, at MAX.
  if (nst) add("NST", std::to_string(*nst));
  if (p != nullptr) {
    std::string thresholds;
    for (float threshold : reading->thresholds) {
      if (!thresholds.empty()) thresholds += ',';
      thresholds += RealChunk(threshold);
    }
    // With no thresholds the chunk is still added, empty, because RequestFromTexts requires it to
    // be present.
    add("thresholds", thresholds);
  }
  return texts;
}

Request RequestFromTexts(const std::vector<RunText>& texts, const std::string& source) {
  Request r;
  auto integer = [&](const char* name) {
    return Parsed<std::int64_t>(Need(texts, name, source), name, source);
  };
  auto real = [&](const char* name) {
    // Parsing as float refuses values outside the 32-bit range. Widening to double is exact, so
    // narrowing again gives the same real.
    return static_cast<double>(Parsed<float>(Need(texts, name, source), name, source));
  };
  r.nx = integer("NX");
  r.ny = integer("NY");
  r.max = integer("MAX");
  r.rmax = real("RMAX");
  r.xmin = real("XMIN");
  r.xmax = real("XMAX");
  r.ymin = real("YMIN");
  r.ymax = real("YMAX");
  r.nst = integer("NST");
  const std::string list = Need(texts, "thresholds", source);
  for (std::size_t start = 0; start < list.size();) {
    // Without a further comma the piece runs to the end of the list. For "0.5,0.25" the pieces
    // start at 0 and 4, then start becomes 9, past the size of 8, and the loop ends. An empty
    // piece between two commas is refused by Parsed.
    const std::size_t comma = std::min(list.find(',', start), list.size());
    r.thresholds.push_back(
        static_cast<double>(Parsed<float>(list.substr(start, comma - start), "thresholds", source)));
    start = comma + 1;
  }
  // A negative NST counts as 0 here, so it goes with an empty list.
  if (static_cast<std::int64_t>(r.thresholds.size()) != std::max<std::int64_t>(r.nst, 0)) {
    throw InputError(source + ": " + std::to_string(r.thresholds.size()) +
                     " thresholds in the text chunk " + kPrefix + "thresholds for NST " +
                     std::to_string(r.nst));
  }
  return r;
}

}  // namespace inp
