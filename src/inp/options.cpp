// The command line of plaven-inp: long options with their value after a
// blank or an "=", -f and -h, "--" before a directory that starts with "-".
#include <charconv>
#include <cmath>
#include <string_view>
#include <type_traits>

#include "inp/inp.h"

namespace inp {
namespace {

// Turns the argument words into one Options value, or throws UsageError at the first word or
// combination it cannot accept. ParseOptions walks the words, splits off a value attached with
// "=", and passes each option to ApplyOption, which picks the parser and stores the result.
// CheckCombination runs last, because a conflict can only be judged once all the words are seen.
// The number parsers rest on ParseNumber, which takes a text only when the whole of it is a finite
// number that fits the type; ranges such as a positive size are not judged here.
template <typename Number>
std::optional<Number> ParseNumber(std::string_view text) {
  // from_chars accepts a leading minus but no plus, so one plus is dropped first. Without the test
  // for a minus after it, "+-5" would read as -5.
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text[0] == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  Number value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // A stop before the end means trailing characters, as in "12abc"; a number too large for the
  // type sets the error. Both count as no number.
  if (error != std::errc() || stop != end) return std::nullopt;
  // from_chars reads "inf" and "nan" as floating-point values without an error, so they have to be
  // refused separately.
  if constexpr (std::is_floating_point_v<Number>) {
    if (!std::isfinite(value)) return std::nullopt;
  }
  return value;
}

// A `count` of 0 accepts a list of any length from one up; otherwise the length must match
// exactly. `shape` only words the error message.
std::vector<double> ParseReals(const std::string& option, const std::string& text,
                               std::size_t count, const char* shape) {
  std::vector<double> values;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece =
        std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos
                                                                         : comma - start);
    // "-0.75,0" gives the pieces "-0.75" and "0". An empty piece, as in "1,,2" or after a trailing
    // comma, is no number and ends in the throw below.
    const std::optional<double> value = ParseNumber<double>(piece);
    if (!value) break;
    values.push_back(*value);
    if (comma == std::string::npos) {
      // The length is compared only at the last piece, so too few and too many values end in the
      // same message.
      if (count == 0 || values.size() == count) return values;
      break;
    }
    start = comma + 1;
  }
  throw UsageError(option + " wants " + shape + ", not \"" + text + "\"");
}

std::int64_t ParseInteger(const std::string& option, const std::string& text) {
  if (const std::optional<std::int64_t> value = ParseNumber<std::int64_t>(text)) return *value;
  throw UsageError(option + " wants a whole number, not \"" + text + "\"");
}

double ParseReal(const std::string& option, const std::string& text) {
  // With a count of 1 the list that comes back has exactly one element, so [0] exists; "1,2"
  // throws instead.
  return ParseReals(option, text, 1, "a number")[0];
}

std::pair<std::int64_t, std::int64_t> ParseSize(const std::string& text) {
  // The split is at the first x: "1920x1080" gives 1920 and 1080, while "640x480x2" leaves
  // "480x2", which is no number.
  const std::size_t x = text.find_first_of("xX");
  if (x != std::string::npos) {
    const auto nx = ParseNumber<std::int64_t>(std::string_view(text).substr(0, x));
    const auto ny = ParseNumber<std::int64_t>(std::string_view(text).substr(x + 1));
    if (nx && ny) return {*nx, *ny};
  }
  throw UsageError("--size wants NXxNY, for instance 1920x1080, not \"" + text + "\"");
}

// One option word and its value, if any, applied to `options`. `value`
// gives the value after an "=" or the next word.
template <typename Value>
void ApplyOption(const std::string& word, bool attached, Value value, Options& options) {
  // Refuses "--check=yes", and never calls `value`, so the word after a flag stays an argument of
  // its own.
  auto flag = [&](bool& target) {
    if (attached) throw UsageError(word + " takes no value");
    target = true;
  };
  // The value, kept with the option's word as typed under the option's name.
  auto typed = [&]() -> std::string {
    // Call this once per option: where the value is the next word, each call to `value` consumes
    // another argument.
    const std::string text = value();
    // Both spellings share the key "--center", so the later one replaces the earlier, as it does
    // in options.center.
    options.typed[word == "--centre" ? "--center" : word] = word + " " + text;
    return text;
  };
  if (word == "--help" || word == "-h") {
    flag(options.help);
  } else if (word == "--version") {
    flag(options.version);
  } else if (word == "--check") {
    flag(options.check);
  } else if (word == "--force" || word == "-f") {
    flag(options.force);
  } else if (word == "--from") {
    // Calls `value` directly, so the picture's path is not entered in options.typed.
    options.from = value();
  } else if (word == "--size") {
    options.size = ParseSize(typed());
  } else if (word == "--center" || word == "--centre") {
    const std::vector<double> xy = ParseReals(word, typed(), 2, "X,Y");
    options.center = std::pair{xy[0], xy[1]};
  } else if (word == "--width") {
    options.width = ParseReal(word, typed());
  } else if (word == "--rect") {
    const std::vector<double> r = ParseReals(word, typed(), 4, "XMIN,XMAX,YMIN,YMAX");
    options.rect = std::array<double, 4>{r[0], r[1], r[2], r[3]};
  } else if (word == "--max") {
    options.max = ParseInteger(word, typed());
  } else if (word == "--rmax") {
    options.rmax = ParseReal(word, typed());
  } else if (word == "--steps") {
    options.steps = ParseReals(word, typed(), 0, "thresholds A,B,C,...");
  } else if (word == "--nst") {
    options.nst = ParseInteger(word, typed());
  } else {
    throw UsageError("unknown option " + word + " (see --help)");
  }
}

// Options that cannot go together.
void CheckCombination(const Options& options) {
  // Tests whether an option was given, not what it holds: "--size 0x0" counts as a value too.
  const bool values = options.size || options.center || options.width || options.rect ||
                      options.max || options.rmax || options.steps || options.nst;
  if (options.check && (values || options.force || options.from)) {
    throw UsageError("--check reads the files that are there; it takes no values to write");
  }
  if (options.from && values) {
    throw UsageError("--from takes every value from the picture; give no other values");
  }
  // Either of --center and --width is enough to clash with --rect.
  if (options.rect && (options.center || options.width)) {
    throw UsageError("give either --rect or --center and --width, not both");
  }
  if (options.steps && options.nst) {
    throw UsageError("give either --steps (the thresholds) or --nst (their number), not both");
  }
}

}  // namespace

// Cuts `word` down to the option's name: "--max=500" becomes "--max" and returns "500". "--max="
// returns an empty string, which still counts as attached, unlike nullopt. Words with a single
// dash are left whole, so "-f=x" ends as an unknown option.
std::optional<std::string> SplitAttachedValue(std::string& word) {
  const std::size_t equals = word.find('=');
  if (!word.starts_with("--") || equals == std::string::npos) return std::nullopt;
  std::string value = word.substr(equals + 1);
  word.resize(equals);
  return value;
}

Options ParseOptions(const std::vector<std::string>& arguments) {
  Options options;
  bool have_directory = false;
  bool options_ended = false;
  // The index is shared with the callback below, which moves it past a value it takes.
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    std::string word = arguments[k];
    // An empty word and a lone "-" count as the directory, as does every word after "--", even a
    // second "--".
    if (options_ended || word.empty() || word[0] != '-' || word == "-") {
      if (have_directory) throw UsageError("one directory only, not also " + word);
      options.directory = word;
      have_directory = true;
      continue;
    }
    if (word == "--") {
      options_ended = true;
      continue;
    }
    const std::optional<std::string> attached = SplitAttachedValue(word);
    // The next word is taken as it stands, even with a leading dash, so that "--center -0.75,0"
    // works.
    ApplyOption(word, attached.has_value(), [&]() -> std::string {
      if (attached) return *attached;
      if (k + 1 == arguments.size()) throw UsageError(word + " wants a value");
      return arguments[++k];
    }, options);
  }
  // Runs before the caller looks at help or version, so a clash is reported even beside --help.
  CheckCombination(options);
  return options;
}

// The defaults and limits are written out as plain text, so a change to them elsewhere has to be
// repeated here, as does a new option in ApplyOption.
std::string UsageText() {
  return "Usage: plaven-inp [OPTIONS] [DIR]\n"
         "       plaven-inp --from PICTURE [-f] [DIR]\n"
         "       plaven-inp --check [DIR]\n"
         "\n"
         "Writes PLAVEN.INP and ZIRKO.DAT for plaven in DIR (default: the current\n"
         "directory), then shows the values as the job will read and echo them.\n"
         "With --check, reads the files that are there with the job's own readers\n"
         "and shows each line as the job sees it.\n"
         "\n"
         "  --size NXxNY         the grid: NX columns, NY rows (default 640x480)\n"
         "  --center X,Y         the centre of the picture (default -0.75,0)\n"
         "  --width W            XMAX - XMIN (default 3.5); YMAX - YMIN follows\n"
         "                       from it for square pixels\n"
         "  --rect XMIN,XMAX,YMIN,YMAX\n"
         "                       the rectangle itself, instead of --center and --width\n"
         "  --max N              passes per point, MAX (default 1000; the job uses\n"
         "                       the low 16 bits, so keep it from 1 to 32767)\n"
         "  --rmax R             the escape threshold of the squared modulus\n"
         "                       (default 4)\n"
         "  --steps A,B,...      the step thresholds of bounded points, falling\n"
         "  --nst N              N thresholds of the default ladder, falling from RMAX\n"
         "                       by a factor of the square root of 2 (default 16)\n"
         "  --from PICTURE       the values a picture of plaven-png was made of\n"
         "  -f, --force          replace input files that exist, and write values\n"
         "                       the job can do nothing useful with\n"
         "  --check              check the files in DIR; write nothing\n"
         "  -h, --help           this text\n"
         "  --version            the version of plaven-inp\n"
         "\n"
         "Column XMIN is the first column and XMAX the last, YMIN the bottom row and\n"
         "YMAX the top one, so the pixel step is (XMAX-XMIN)/(NX-1) across and\n"
         "(YMAX-YMIN)/(NY-1) up. Without --force, a MAX outside 1-32767 and an\n"
         "NX*NY that is not a multiple of 32 are refused. Both files are written\n"
         "or neither. Warnings go to standard error where the job would surprise:\n"
         "a pixel step below the 32-bit resolution (columns or rows that repeat),\n"
         "pixels that are not square, thresholds that do not fall; with --check\n"
         "also Unix line ends, missing or empty files and lines the job reads as\n"
         "something else than they look.\n"
         "\n"
         "Exit status: 0 done (with --check: nothing found), 1 bad input, files\n"
         "that exist without --force, a failing write, or (with --check) anything\n"
         "found, 2 a wrong command line. See plaven-inp(1).\n";
}

}  // namespace inp
