// Where the job would surprise its user: values it takes otherwise than
// they were meant, grids it cannot resolve, files and lines it reads as
// something else than they look.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

#include "inp/inp.h"
#include "io/io.h"

namespace inp {
namespace {

// The field is filled to its full width and taken by its length, not by a terminating null. Only
// the padding in front is cut, so the image must hold at least one character that is not a space.
std::string Image(float value) {
  char image[io::kRealItemWidth];
  io::FormatReal32(value, image);
  const std::string_view text(image, sizeof image);
  return std::string(text.substr(text.find_first_not_of(' ')));
}

std::string Size(std::int64_t nx, std::int64_t ny) {
  return std::to_string(nx) + "x" + std::to_string(ny);
}

// The side nearest to `side` (at least 1) that makes other*side a whole
// multiple of 32 within the 32-bit range; the larger one on a tie.
std::optional<std::int64_t> NearestSide(std::int64_t side, std::int64_t other) {
  // Any 32 neighbouring integers hold a multiple of 32, so looking further than NV steps finds
  // nothing new. `side` itself is not tried, because callers come here only when the present size
  // does not fit. For side 470 and other 650 the candidate must be a multiple of 16: 464 is met at
  // d = 6, before 480 at d = 10.
  for (std::int64_t d = 1; d <= job::NV; ++d) {
    for (std::int64_t candidate : {side + d, side - d}) {
      if (candidate >= 1 && (candidate * other) % job::NV == 0 &&
          candidate * other <= std::numeric_limits<std::int32_t>::max()) {
        return candidate;
      }
    }
  }
  // Every multiple nearby is beyond the 32-bit range, as for 100000 by 100000.
  return std::nullopt;
}

void GridSizeWarning(std::int32_t nx, std::int32_t ny, std::vector<Warning>& warnings) {
  if (job::GridSizeFits(nx, ny)) return;
  // Widened before the multiplication, so that the message can show a product that 32 bits cannot
  // hold: 50000 by 50000 gives 2500000000.
  const std::int64_t points = std::int64_t{nx} * ny;
  std::string text = "NX*NY = " + std::to_string(points);
  // The range is tested first: a product that is too large is reported as such even when it is a
  // multiple of 32 as well.
  text += points > std::numeric_limits<std::int32_t>::max()
              ? " is beyond 2147483647"
              : " is not a multiple of " + std::to_string(job::NV);
  text += ": the job stops at once with \"nx*ny mod nv >0 !!!???\"";
  // NearestSide needs both sides positive. Each offer keeps one side and moves the other, so
  // 650x470 is offered 650x464 and 656x470.
  if (nx >= 1 && ny >= 1) {
    std::vector<std::string> offers;
    if (auto y = NearestSide(ny, nx)) offers.push_back(Size(nx, *y));
    if (auto x = NearestSide(nx, ny)) offers.push_back(Size(*x, ny));
    if (!offers.empty()) {
      text += "; the nearest size" + std::string(offers.size() > 1 ? "s" : "") +
              " that work" + (offers.size() > 1 ? "" : "s") + ": " + offers[0];
      if (offers.size() > 1) text += " and " + offers[1];
    }
  }
  warnings.push_back({WarningKind::GridSize, text});
}

// Columns (or rows) whose position equals the one before: the step is below
// the resolution of 32-bit reals there.
void RepeatWarning(const char* across, const char* step_name, std::int32_t count, float low,
                   float high, WarningKind kind, std::vector<Warning>& warnings) {
  // A rectangle of no width (or height) asks for one line of points.
  if (count < 2 || low == high) return;
  // Step and positions come from the job's own functions in 32-bit reals, so the repeats counted
  // here are those its rounding makes; computing in double would hide them.
  const float step = job::GridSpacing(low, high, count);
  std::int64_t repeats = 0;
  float previous = job::GridPosition(0, step, low);
  for (std::int32_t k = 1; k < count; ++k) {
    const float position = job::GridPosition(k, step, low);
    // Each position is compared only with its neighbour, so three equal columns in a row count as
    // two repeats.
    if (position == previous) ++repeats;
    previous = position;
  }
  if (repeats == 0) return;
  // The gap between neighbouring reals grows with their size, so it is taken at the corner
  // furthest from zero, where it is widest. Near 1 it is about 1.19E-07.
  const float largest = std::max(std::fabs(low), std::fabs(high));
  const float resolution =
      std::nextafter(largest, std::numeric_limits<float>::infinity()) - largest;
  warnings.push_back(
      {kind, std::to_string(repeats) + " of " + std::to_string(count) + " " + across +
                 " repeat the one before: the pixel step " + step_name + " = " + Image(step) +
                 " is below the 32-bit resolution there (" + Image(resolution) + " near " +
                 Image(largest) + "); widen the rectangle or use fewer pixels"});
}

// A picture of NX by NY pixels shows the rectangle in its true shape only
// when a pixel is as high as it is wide. Steps this close are one step in
// a 32-bit rounding of the corners, not a wish for another shape.
constexpr double kSquareEnough = 1e-3;

// Compares the height and width of a pixel. One line of points, or a rectangle of no width or
// height, has no pixel shape to judge and is left out first.
void PixelShapeWarning(const job::JobParameters& p, std::vector<Warning>& warnings) {
  if (p.NX < 2 || p.NY < 2 || p.XMIN == p.XMAX || p.YMIN == p.YMAX) return;
  const double dx = job::GridSpacing(p.XMIN, p.XMAX, p.NX);
  const double dy = job::GridSpacing(p.YMIN, p.YMAX, p.NY);
  // The sign is dropped, so a rectangle given with its corners the other way round is judged like
  // any other. A step that rounds to zero can make the ratio infinite or not a number, which the
  // next line leaves out.
  const double ratio = std::fabs(dy / dx);
  if (!std::isfinite(ratio) || std::fabs(ratio - 1) <= kSquareEnough) return;
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.4g", ratio);
  // A ratio above 1 means that a pixel covers more height than width but is still shown square,
  // hence squashed. A 3 by 3 rectangle on 301 by 201 pixels has steps 0.01 and 0.015: the ratio is
  // 1.5.
  warnings.push_back({WarningKind::PixelShape,
                      std::string("the pixels are not square: DY/DX = ") + shown +
                          ", so a picture of " + std::to_string(p.NX) + " by " +
                          std::to_string(p.NY) + " shows the rectangle " +
                          (ratio > 1 ? "squashed" : "stretched") + " upright; for square "
                          "pixels make (YMAX-YMIN)/(NY-1) equal to (XMAX-XMIN)/(NX-1)"});
}

// From 1 to 32767 the value survives as a signed 16-bit number. Outside that, job::PassCount tells
// what the job makes of it, and the text depends on whether any pass is left.
void PassCountWarning(std::int32_t max, std::vector<Warning>& warnings) {
  if (max >= 1 && max <= 32767) return;
  const std::int32_t passes = job::PassCount(max);
  std::string text = "MAX " + std::to_string(max) + " is used as a 16-bit pass count, ";
  if (passes < 1) {
    text += std::to_string(passes) + ": no point gets a pass, so every point counts as bounded";
  } else {
    text += "so the job makes " + std::to_string(passes) + " passes, not " + std::to_string(max);
  }
  warnings.push_back({WarningKind::PassCount, text + " (keep MAX from 1 to 32767)"});
}

void SpacingWarning(const char* name, const char* what, std::int32_t count,
                    std::vector<Warning>& warnings) {
  // Only a count of exactly 1 makes the divisor zero. Counts of 0 or less get the NoPoints warning
  // from ValueWarnings, and RepeatWarning skips a count of 1, so one cause is not reported twice.
  if (count != 1) return;
  warnings.push_back({WarningKind::NoSpacing,
                      std::string(name) + " 1: the pixel step is divided by " + name +
                          "-1 = 0, so the " + what +
                          " is not a number and every point counts as bounded"});
}

// Looks for thresholds that do not fall and gives one warning for all of them, naming the first
// pair. The limit is kept from going negative before it becomes unsigned, so an NST of 0 compares
// nothing.
void StepsWarning(std::int32_t nst, const std::vector<float>& thresholds,
                  std::vector<Warning>& warnings) {
  // The scan compares with thresholds 1 to NST-1 only.
  const std::size_t compared =
      std::min(thresholds.size(), static_cast<std::size_t>(std::max(0, nst - 1)));
  std::size_t first = 0;
  int count = 0;
  for (std::size_t k = 1; k < compared; ++k) {
    // Written as "not below" so that equal thresholds count, and so does one that is not a number,
    // for which every comparison is false.
    if (!(thresholds[k] < thresholds[k - 1])) {
      if (count++ == 0) first = k;
    }
  }
  if (count == 0) return;
  // `first` counts from 0 and the message from 1, so threshold first+1 is the offender and
  // threshold `first` the one before it. With 4, 2, 2, 3 and NST 5, threshold 3 is named against
  // threshold 2, "and 1 more" stands for the last.
  warnings.push_back(
      {WarningKind::StepsDoNotFall,
       "threshold " + std::to_string(first + 1) + " (" + Image(thresholds[first]) +
           ") is not below threshold " + std::to_string(first) + " (" +
           Image(thresholds[first - 1]) + ")" +
           (count > 1 ? " (and " + std::to_string(count - 1) + " more)" : "") +
           ": a bounded point takes the class of the first threshold its squared modulus "
           "exceeds, so the thresholds should fall"});
}

// ---------------------------------------------------------------------------
// Lines.

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Cuts spaces and tabs only; any other control character stays and keeps the text from passing as
// a plain number. A blank text gives an empty string.
std::string Trimmed(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// Whether the whole text is one plain number, as a person would write it.
template <typename Number>
bool IsPlainNumber(std::string_view text, Number* value) {
  // from_chars takes a leading minus but no plus, so one plus is cut first; a second one is
  // refused.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text[0] == '+') return false;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, *value);
  // The conversion stops at the first character it cannot use, so success alone is not enough:
  // "12abc" converts to 12 but does not end at the end of the text. A number out of range is
  // refused as well.
  return error == std::errc() && stop == end;
}

// A plain number with a decimal point put in: 4 becomes 4.0, 15E2 15.0E2.
std::string WithPoint(const std::string& text) {
  // Without an exponent the search finds nothing and is clipped to the length, which puts the ".0"
  // at the end. The text must not hold a point already.
  const std::size_t exponent = std::min(text.find_first_of("eE"), text.size());
  return text.substr(0, exponent) + ".0" + text.substr(exponent);
}

std::string LineName(int line) { return "line " + std::to_string(line); }

// Thresholds go by their number, which is 0 for other values; those go by the job's name for them,
// so `read` must be set.
std::string ValueName(const ValueReading& value) {
  if (value.number > 0) return "threshold " + std::to_string(value.number);
  return std::string(value.read->name);
}

// Each text completes "error N, ..." in the ReadFailure warning, so it is a phrase without a full
// stop. Codes not listed get the general one.
const char* Explain(run::ErrorNumber error) {
  switch (error) {
    case run::err::kEndOfFile: return "the file ends before it";
    case run::err::kRepeatCount: return "a repeat count above 2147483647";
    case run::err::kIntegerDigit: return "no digit where the integer begins";
    case run::err::kRealCharacter: return "a character that cannot belong to a number";
    case run::err::kSignLast: return "a sign alone at the end of the field";
    case run::err::kIntegerRange: return "an integer outside -2147483648 to 2147483647";
    case run::err::kExponentRange: return "a decimal exponent outside -32768 to 32767";
    case run::err::kCreateOrOpen:
      return "the job opens the file for reading and writing: is it read-only?";
    case run::err::kLineEnd: return "the line does not end with CR LF";
    case run::err::kLineTooLong:
      return "a line longer than 1024 characters (see the job's /R option)";
    case run::err::kReadStart: return "the file cannot be read";
    default: return "a failure of the read";
  }
}

// Checks one line read through a fixed-width field: first what stands beyond the field, then
// whether the field looks like what the job read. Both can warn about the same line. The looks are
// judged by IsPlainNumber alone; the number it finds is not compared with the job's value.
void FieldLineWarnings(const FileReading& file, const ValueReading& value,
                       const std::string& line, std::vector<Warning>& warnings) {
  io::FieldLayout layout;
  io::ParseFieldLayout(value.read->layout, &layout);
  const std::size_t width = static_cast<std::size_t>(layout.width);
  const std::string where = file.name + " " + LineName(value.last_line) + " (" +
                            ValueName(value) + ")";
  // The length is tested first because substr raises an exception when it starts beyond the end.
  // Blanks after the field are no loss and give no warning.
  if (line.size() > width && !Trimmed(std::string_view(line).substr(width)).empty()) {
    warnings.push_back({WarningKind::FieldOverflow,
                        where + ": \"" + Trimmed(std::string_view(line).substr(width)) +
                            "\" after column " + std::to_string(width) + " is never read"});
  }
  const std::string field = Trimmed(std::string_view(line).substr(0, std::min(width, line.size())));
  const std::string read_as = ValueImage(value);
  if (field.empty()) {
    warnings.push_back({WarningKind::LooksDifferent,
                        where + ": columns 1-" + std::to_string(width) +
                            " are empty, so the job reads " + read_as});
    return;
  }
  if (value.read->integer) {
    std::int64_t plain = 0;
    if (!IsPlainNumber(field, &plain)) {
      warnings.push_back({WarningKind::LooksDifferent,
                          where + ": the job reads \"" + field + "\" as " + read_as});
    }
    // What follows concerns decimal points, which an integer field does not have.
    return;
  }
  double plain = 0;
  if (!IsPlainNumber(field, &plain)) {
    warnings.push_back({WarningKind::LooksDifferent,
                        where + ": the job reads \"" + field + "\" as " + read_as});
  } else if (field.find('.') == std::string::npos) {
    // In a fixed field, digits without a point are scaled by the implied decimals: with 2 of them,
    // 400 is read as 4.00. The text offered, 400.0, has the point that makes the job read the
    // number as typed.
    warnings.push_back({WarningKind::LooksDifferent,
                        where + ": \"" + field + "\" has no decimal point, so the job reads it "
                            "with " + std::to_string(layout.decimals) + " implied decimals as " +
                            read_as + "; write " + WithPoint(field)});
  }
}

// Checks a value read without a field layout. `last_line` counts from 1 and must lie within
// `lines`, which FileWarnings tests before the call.
void FreeFormLineWarnings(const FileReading& file, const ValueReading& value,
                          const std::vector<std::string>& lines,
                          std::vector<Warning>& warnings) {
  const std::string where = file.name + " " + LineName(value.last_line) + " (" +
                            ValueName(value) + ")";
  if (value.last_line > value.first_line) {
    const int passed = value.last_line - value.first_line;
    warnings.push_back(
        {WarningKind::LinesPassedOver,
         file.name + " " + LineName(value.first_line) +
             (passed > 1 ? " to " + std::to_string(value.last_line - 1) : "") +
             " hold" + (passed > 1 ? "" : "s") + " no value, so the job takes " +
             ValueName(value) + " from " + LineName(value.last_line) +
             " and every later value " + std::to_string(passed) + " line" +
             (passed > 1 ? "s" : "") + " further down than it seems"});
  }
  const std::string text = Trimmed(lines[static_cast<std::size_t>(value.last_line - 1)]);
  double plain = 0;
  // Tested as a real for every value. No decimals are implied here, so a number without a point is
  // not remarked on.
  if (!IsPlainNumber(text, &plain)) {
    warnings.push_back({WarningKind::LooksDifferent,
                        where + ": the job reads \"" + text + "\" as " + ValueImage(value)});
  }
}

// Goes from the file as a whole to its line ends and then to each value read from it. `needed`
// false silences the warnings about a missing or empty file, but not those about one that cannot
// be used. `stop_text` is the job's own message, quoted so that the user recognises it.
void FileWarnings(const FileReading& file, bool needed, const char* stop_text,
                  std::vector<Warning>& warnings) {
  using State = FileReading::State;
  // Where a variable sends the job elsewhere, the path is shown too, since the job's name alone
  // would not lead the user to the file.
  const std::string name =
      file.name + (file.variable ? " (" + file.path + ", from the variable " + file.name + ")"
                                 : "");
  if (file.state == State::Missing && needed) {
    warnings.push_back({WarningKind::MissingFile,
                        name + " is missing: the job creates it empty and ends at its first "
                               "read (error -1)"});
  }
  if (file.state == State::NotAFile) {
    warnings.push_back({WarningKind::NotAFile, name + " is not a regular file: the job stops "
                                                      "with \"" + stop_text + "\" or cannot "
                                                      "read it"});
  }
  // Only a file that is present: a missing one and one that is not a regular file have had their
  // warnings above.
  if (!file.opened && file.state == State::Present) {
    warnings.push_back({WarningKind::NotAFile,
                        name + " cannot be opened: the job stops with \"" + stop_text + "\""});
  }
  // An empty file is what the job leaves where one was missing: it says
  // as little as a missing one.
  if (file.opened && file.bytes.empty()) {
    if (needed) {
      warnings.push_back({WarningKind::EmptyFile,
                          name + " is empty, as the job leaves a missing one: the job ends at "
                                 "its first read (error -1)"});
    }
    // Without bytes there are no line ends or values to look at, and a read failure reported below
    // would only repeat the cause.
    return;
  }
  for (std::size_t at = 0; (at = file.bytes.find('\n', at)) != std::string::npos; ++at) {
    // An LF at offset 0 has no character before it, so that case must be tested before at - 1 is
    // used.
    if (at == 0 || file.bytes[at - 1] != '\r') {
      warnings.push_back({WarningKind::UnixLineEnds,
                          name + " has Unix line ends (LF without CR): the job needs CR LF "
                                 "and ends with error 3023; convert it with: sed -i "
                                 "'s/$/\\r/' " + file.path});
      // One warning is enough, as the conversion offered treats the whole file.
      break;
    }
  }

  const std::vector<std::string> lines = SplitLines(file.bytes);
  for (const ValueReading& value : file.values) {
    if (value.failure) {
      // An empty layout marks a free-form read. It may have gone over several lines before
      // failing, so the message says "from line N on"; a fixed field fails on its one line.
      const bool free_form = value.read->layout.empty();
      warnings.push_back(
          {WarningKind::ReadFailure,
           file.name + " " + (free_form ? "from " : "") + LineName(value.first_line) +
               (free_form ? " on" : "") + " (" + ValueName(value) + "): error " +
               std::to_string(*value.failure) + ", " + Explain(*value.failure) +
               "; the job ends here with a failure report"});
      // A failed value has no last line and nothing read to compare with its text.
      continue;
    }
    // Keeps the index into `lines` valid: last_line counts from 1 and is 0 when no line is known.
    if (value.last_line < 1 || value.last_line > static_cast<int>(lines.size())) continue;
    if (value.read->layout.empty()) {
      FreeFormLineWarnings(file, value, lines, warnings);
    } else {
      FieldLineWarnings(file, value, lines[static_cast<std::size_t>(value.last_line - 1)],
                        warnings);
    }
  }
}

}  // namespace

// Each check waits for the last value it uses: `values_read` counts from the start of the reading
// order, so a value that was read vouches for those before it. After a reading that broke off, the
// rest are still 0 and would give false warnings.
std::vector<Warning> ValueWarnings(const job::JobParameters& p, std::int32_t nst,
                                   const std::vector<float>& thresholds, int values_read) {
  std::vector<Warning> warnings;
  auto read = [&](int index) { return index < values_read; };
  if (read(job::kReadNY)) {
    // A size without points can get the GridSize warning too; the two tests are independent.
    if (p.NX <= 0 || p.NY <= 0) {
      warnings.push_back({WarningKind::NoPoints, "NX " + std::to_string(p.NX) + ", NY " +
                                                     std::to_string(p.NY) +
                                                     ": the grid has no points"});
    }
    GridSizeWarning(p.NX, p.NY, warnings);
  }
  if (read(job::kReadMAX)) PassCountWarning(p.MAX, warnings);
  if (read(job::kReadXMAX)) {
    SpacingWarning("NX", "column's real part", p.NX, warnings);
    RepeatWarning("columns", "DX", p.NX, p.XMIN, p.XMAX, WarningKind::RepeatedColumns, warnings);
  }
  if (read(job::kReadYMAX)) {
    SpacingWarning("NY", "row's imaginary part", p.NY, warnings);
    RepeatWarning("rows", "DY", p.NY, p.YMIN, p.YMAX, WarningKind::RepeatedRows, warnings);
    // Needs both sides and all four corners, so it waits for YMAX.
    PixelShapeWarning(p, warnings);
  }
  if (read(job::kReadNST)) StepsWarning(nst, thresholds, warnings);
  return warnings;
}

// The parameter file is always needed. The step file is looked at only if the job got as far as
// opening it.
std::vector<Warning> ReadingWarnings(const InputReading& reading) {
  std::vector<Warning> warnings;
  FileWarnings(reading.parameters, true, "error opening infile plaven.inp", warnings);
  if (reading.steps.state != FileReading::State::NotReached) {
    // With NST 0 or less there is no threshold to read, so a missing or empty step file does no
    // harm and is not mentioned.
    FileWarnings(reading.steps, reading.nst > 0, "error opening infile ZIRKO.DAT", warnings);
  }
  return warnings;
}

}  // namespace inp
