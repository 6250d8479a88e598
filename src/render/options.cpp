// The command line of plaven-render and the lines of a list file: each
// option goes to the reader it belongs to, as its word and its value (a
// value after "=" is split off here, so both readers see the same form).
#include <charconv>
#include <cmath>
#include <string_view>

#include "render/render.h"

namespace render {
namespace {

// Who makes sense of an option's value. Words for Inputs and Picture are sorted into lists and
// handed on with their values unchecked; Own options are read in this file.
enum class Reader { Inputs, Picture, Own };

struct Route {
  std::string_view name;
  Reader reader;
  // Decides whether the word after the option is consumed with it, in TakeWord and again in Names.
  // A wrong entry would make a value be read as an option, or an option as a value.
  bool takes_value;
  bool in_list_lines;  // allowed in a line of a list file
};

// The options of plaven-inp that say what to write, and of plaven-png that
// say how to draw; plaven-png's --size, --nst and --partial are left out:
// the grid and NST come from the PLAVEN.INP written, and the result is whole.
constexpr Route kRoutes[] = {
    {"--size", Reader::Inputs, true, true},
    {"--center", Reader::Inputs, true, true},
    {"--centre", Reader::Inputs, true, true},
    {"--width", Reader::Inputs, true, true},
    {"--rect", Reader::Inputs, true, true},
    {"--max", Reader::Inputs, true, true},
    {"--rmax", Reader::Inputs, true, true},
    {"--steps", Reader::Inputs, true, true},
    {"--nst", Reader::Inputs, true, true},
    {"--force", Reader::Inputs, false, true},
    {"--from", Reader::Inputs, true, true},
    {"--palette", Reader::Picture, true, true},
    {"--scale", Reader::Picture, true, true},
    {"-o", Reader::Own, true, true},
    {"--keep", Reader::Own, true, false},
    {"--launcher", Reader::Own, true, false},
    {"--zoom-to", Reader::Own, true, false},
    {"--frames", Reader::Own, true, false},
    {"--list", Reader::Own, true, false},
    {"--help", Reader::Own, false, false},
    {"-h", Reader::Own, false, false},          {"--version", Reader::Own, false, false},
};

// Matches the whole name, letter case included, with no abbreviations; null when the table has no
// such option. The pointer leads into the constant table, so it may be kept.
const Route* FindRoute(std::string_view name) {
  for (const Route& route : kRoutes) {
    if (route.name == name) return &route;
  }
  return nullptr;
}

// One option and its value, taken from `words` at `k` (moved past them).
struct Word {
  // Not null in a Word that TakeWord returned, since an unknown name throws there first.
  const Route* route;
  std::string value;
};

// Checks come in order: the name is known, it is allowed in this place, and its value is there or
// absent as the table says. Each failure throws UsageError, so a returned Word needs no further
// check of its form. `k` must be below words.size() on entry.
Word TakeWord(const std::vector<std::string>& words, std::size_t& k, bool list_line) {
  std::string name = words[k];
  // Split before the lookup, because the table holds bare names: "--width=3" has to be looked up
  // as "--width".
  const std::optional<std::string> attached = inp::SplitAttachedValue(name);
  const Route* route = FindRoute(name);
  if (route == nullptr) {
    // A lone "-" and an empty word count as stray words, not as unknown options.
    const bool option = name.size() > 1 && name[0] == '-';
    throw UsageError((option ? "unknown option " : "not an option: ") + name +
                     (list_line ? "" : " (see --help)"));
  }
  if (list_line && !route->in_list_lines) {
    throw UsageError(name + " belongs on the command line, not in a line of the list");
  }
  Word word{route, {}};
  if (!route->takes_value) {
    if (attached) throw UsageError(name + " takes no value");
  } else if (attached) {
    word.value = *attached;
  } else {
    if (k + 1 == words.size()) throw UsageError(name + " wants a value");
    // The next word is the value whatever it looks like, so that "--center -0.5,0" works in spite
    // of the minus sign. It also means that "--keep --force" names a directory "--force".
    word.value = words[++k];
  }
  ++k;
  return word;
}

// Puts an option back as separate words, name first, so "--width=3" and "--width 3" leave the same
// two entries. Names relies on this form when it steps over values.
void Pass(std::vector<std::string>& to, const Word& word) {
  to.emplace_back(word.route->name);
  if (word.route->takes_value) to.push_back(word.value);
}

// The whole text must be one finite number. from_chars takes no leading space or plus sign and
// ignores the locale, so the decimal sign is a point everywhere.
std::optional<double> Real(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // "1.5x" fails because the reading stops before the end, "1e999" because it is out of range, and
  // "inf" or "nan", which from_chars accepts, at the finite test.
  if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

View ParseZoomEnd(const std::string& text) {
  double values[3];
  std::size_t start = 0;
  for (int k = 0; k < 3; ++k) {
    // The third part runs to the end of the text instead of to a comma. For "-0.5,0,3" the parts
    // end at 4, 6 and 8. "1,2" fails for want of a second comma, and "1,2,3,4" because its third
    // part, "3,4", is not one number.
    const std::size_t comma = k < 2 ? text.find(',', start) : text.size();
    const std::optional<double> value =
        comma == std::string::npos ? std::nullopt
                                   : Real(std::string_view(text).substr(start, comma - start));
    if (!value) throw UsageError("--zoom-to wants X,Y,W, not \"" + text + "\"");
    values[k] = *value;
    start = comma + 1;
  }
  if (!(values[2] > 0)) throw UsageError("--zoom-to wants a width W above 0");
  return View{values[0], values[1], values[2]};
}

// Takes whole decimal numbers from 2 up; "10.5", "1e3" and numbers too large for 64 bits are
// refused. As no accepted count is 0, ParseOptions can tell from the number whether --frames was
// given.
std::int64_t ParseFrames(const std::string& text) {
  std::int64_t frames = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, frames);
  // The pictures are numbered in one int; far more than anyone renders.
  constexpr std::int64_t kMostFrames = 1000000;
  if (text.empty() || error != std::errc() || stop != end || frames < 2 || frames > kMostFrames) {
    throw UsageError("--frames wants a whole number from 2 to " + std::to_string(kMostFrames) +
                     ", not \"" + text + "\"");
  }
  return frames;
}

// Whether `words` (options and their values) name the option `name`.
bool Names(const std::vector<std::string>& words, std::string_view name) {
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (words[k] == name) return true;
    const Route* route = FindRoute(words[k]);
    // Steps over the value, which could itself look like an option: in "--from --rect" the second
    // word is a file name, and --rect has not been given.
    if (route != nullptr && route->takes_value) ++k;
  }
  return false;
}

}  // namespace

// Splits at blanks and tabs, and knows no quotes or escapes, so a value with a space in it cannot
// be written. ParseOptions uses it for the launcher's command too.
std::vector<std::string> LineWords(const std::string& line) {
  std::vector<std::string> words;
  std::size_t k = line.find_first_not_of(" \t\r");
  // A # starts a comment only as the first character of the first word. In "--max 500 # deep" it
  // becomes a word of its own, which TakeWord then refuses.
  if (k == std::string::npos || line[k] == '#') return words;
  while (k != std::string::npos) {
    const std::size_t end = line.find_first_of(" \t\r", k);
    words.push_back(line.substr(k, end == std::string::npos ? std::string::npos : end - k));
    // After the last word the search starts at the line's end, finds nothing and so ends the loop;
    // trailing blanks and a carriage return add no empty word.
    k = line.find_first_not_of(" \t\r", end == std::string::npos ? line.size() : end);
  }
  return words;
}

// Empty words give empty options. Repeated options of the two readers are passed on in their
// order, while for -o the last one counts.
LineOptions ParseLineOptions(const std::vector<std::string>& words) {
  LineOptions line;
  for (std::size_t k = 0; k < words.size();) {
    const Word word = TakeWord(words, k, true);
    if (word.route->reader == Reader::Inputs) Pass(line.input_words, word);
    if (word.route->reader == Reader::Picture) Pass(line.picture_words, word);
    // No other Own option gets this far, since -o is the one the table allows in list lines.
    // Another one allowed there would need its own line here, or it would be dropped silently.
    if (word.route->name == "-o") line.output = word.value;
  }
  return line;
}

// Reads all the words first and checks combinations afterwards, so the order of the options does
// not matter. Help and version are just noted, and a wrong word or combination beside them still
// throws.
Options ParseOptions(const std::vector<std::string>& arguments) {
  Options options;
  for (std::size_t k = 0; k < arguments.size();) {
    const Word word = TakeWord(arguments, k, false);
    const std::string_view name = word.route->name;
    if (word.route->reader == Reader::Inputs) {
      Pass(options.input_words, word);
    } else if (word.route->reader == Reader::Picture) {
      Pass(options.picture_words, word);
    } else if (name == "-o") {
      options.output = word.value;
    } else if (name == "--keep") {
      options.keep = word.value;
    } else if (name == "--launcher") {
      // The command comes as one word and is split here: "mpirun -np 4" becomes three arguments. A
      // command that is blank or starts with # leaves none and is refused.
      options.launcher = LineWords(word.value);
      if (options.launcher.empty()) throw UsageError("--launcher wants the launcher's command");
    } else if (name == "--zoom-to") {
      options.zoom_to = ParseZoomEnd(word.value);
    } else if (name == "--frames") {
      options.frames = ParseFrames(word.value);
    } else if (name == "--list") {
      options.list = word.value;
    } else if (name == "--version") {
      options.version = true;
    } else {
      // Reached by --help and -h, the Own options left over. A new Own option needs a branch
      // above, or it would show the help.
      options.help = true;
    }
  }
  // Throws when just one of the two was given; a count above 0 stands for --frames.
  if (options.zoom_to.has_value() != (options.frames > 0)) {
    throw UsageError("--zoom-to and --frames go together");
  }
  if (options.zoom_to && options.list) {
    throw UsageError("give either --zoom-to or --list, not both");
  }
  // Looks through the words passed on rather than the raw arguments, so "--rect=..." is found as
  // well as "--rect ...".
  for (const char* name : {"--rect", "--from"}) {
    if (options.zoom_to && Names(options.input_words, name)) {
      throw UsageError(std::string("a zoom starts from --center and --width, not from ") + name);
    }
  }
  return options;
}

// Fixed text, not built from kRoutes: a change to the table has to be made here by hand. It is
// written out as it stands, so it must end with its own newline.
std::string UsageText() {
  return "Usage: plaven-render [OPTIONS] [-o PICTURE]\n"
         "       plaven-render [OPTIONS] --zoom-to X,Y,W --frames N [-o PICTURE]\n"
         "       plaven-render [OPTIONS] --list FILE [-o PICTURE]\n"
         "\n"
         "Makes pictures with the job: writes its input files in a scratch\n"
         "directory as plaven-inp does, runs plaven (from the directory of\n"
         "plaven-render) there, and draws the result as plaven-png does.\n"
         "\n"
         "The inputs, as for plaven-inp:\n"
         "  --size NXxNY --center X,Y --width W --rect XMIN,XMAX,YMIN,YMAX\n"
         "  --max N --rmax R --steps A,B,... --nst N --force\n"
         "  --from PICTURE (the values a picture of plaven-png was made of)\n"
         "  (--force: values that plaven-inp refuses because the job can do\n"
         "  nothing useful with them are written all the same)\n"
         "The picture, as for plaven-png:\n"
         "  --palette NAME|FILE --scale log|linear|histogram\n"
         "\n"
         "  -o PICTURE       the picture (default picture.png); in a sequence\n"
         "                   its number goes before the extension:\n"
         "                   picture-0001.png, picture-0002.png, ...\n"
         "  --zoom-to X,Y,W  a zoom from the view of --center and --width to the\n"
         "                   view of centre X,Y and width W ...\n"
         "  --frames N       ... in N frames, the same zoom factor each frame\n"
         "  --list FILE      one picture for each line of FILE: options of the\n"
         "                   inputs, of the picture and -o, which add to those of\n"
         "                   the command line; empty lines and lines that start\n"
         "                   with # are passed over\n"
         "  --keep DIR       keep each picture's job directory (PLAVEN.INP,\n"
         "                   ZIRKO.DAT, PLAVEN.BIN, the job's console.txt and\n"
         "                   stop.txt) as DIR/NAME, NAME the picture's name\n"
         "                   without its extension\n"
         "  --launcher CMD   start the job through CMD, for instance\n"
         "                   \"mpirun -q --bind-to none -np 4\"\n"
         "  -h, --help       this text\n"
         "  --version        the version of plaven-render\n"
         "\n"
         "A sequence skips the pictures that are already there, so a sequence\n"
         "that was stopped goes on where it stopped when it is run again; a\n"
         "picture is only ever there complete. A picture whose job does not end\n"
         "normally is reported with its number and the job's stop message, and\n"
         "the others are made all the same. The job's threads follow\n"
         "PLAVEN_THREADS. Exit status: 0 when every picture was made (or was\n"
         "there), 1 when one was not, 2 for a wrong command line.\n"
         "See plaven-render(1).\n";
}

}  // namespace render
