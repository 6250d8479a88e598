// plaven-inp: writes the job's input files from what a person thinks in
// (a picture size, a centre and a width, a pass limit), and checks existing
// ones by reading them with the job's own statements.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "job/job.h"
#include "run/run.h"

namespace inp {

// The version the tools say with --version: the project's.
constexpr const char* kToolVersion = PLAVEN_VERSION;

constexpr int kStatusDone = 0;
constexpr int kStatusBadInput = 1;
constexpr int kStatusUsage = 2;

// A mistake on the command line (status 2), and input that cannot be
// written or files that may not be replaced (status 1).
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------
// The command line.
struct Options {
  std::string directory = ".";
  bool check = false;
  bool force = false;
  bool help = false;
  bool version = false;
  std::optional<std::string> from;  // --from PICTURE: the values a picture was made of
  // Each value option as typed, for messages: "--max" -> "--max 100000".
  std::map<std::string, std::string> typed;
  std::optional<std::pair<std::int64_t, std::int64_t>> size;
  std::optional<std::pair<double, double>> center;
  std::optional<double> width;
  std::optional<std::array<double, 4>> rect;  // XMIN, XMAX, YMIN, YMAX
  std::optional<std::int64_t> max;
  std::optional<double> rmax;
  std::optional<std::vector<double>> steps;
  std::optional<std::int64_t> nst;
};

// Raises a UsageError.
Options ParseOptions(const std::vector<std::string>& arguments);
// "--name=value": cuts `word` to "--name" and gives the value; nothing for
// any other word. Every tool's long options take their value this way too.
std::optional<std::string> SplitAttachedValue(std::string& word);
std::string UsageText();

// ---------------------------------------------------------------------------
// What to write: the values a person asked for, before the job's 32-bit
// reading of them.
struct Request {
  std::int64_t nx = 640, ny = 480, max = 1000, nst = 16;
  double rmax = 4.0;
  double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  std::vector<double> thresholds;
};

// The defaults: a 640 by 480 picture of the whole set with square pixels,
// 1000 passes, RMAX 4 and 16 thresholds falling by a factor of the square
// root of 2 from RMAX. Raises an InputError, naming the option and its
// value as typed, for values no input file can hold, and, unless --force
// is given, for values the job can do nothing useful with (MAX outside
// 1 to 32767, NX*NY not a multiple of 32 or beyond the 32-bit range).
Request RequestFrom(const Options& options);

// The default ladder: threshold K is RMAX / 2^(K/2), to three significant
// digits.
std::vector<double> DefaultLadder(double rmax, std::int64_t nst);

// The text of a real for a field of `width` columns with `decimals`
// implied decimal places: the shortest one, with an explicit point, that
// the job's field conversion reads as the 32-bit real nearest to `value`.
std::string RealText(double value, int width, int decimals);

// The two files, CR LF lines, every field in its columns.
std::string ParameterFileText(const Request& request);
std::string StepFileText(const Request& request);

// ---------------------------------------------------------------------------
// Reading the files as the job reads them: with its statements, on its
// channels, in the current directory, its file names resolved as it
// resolves them.
struct ValueReading {
  const job::ValueRead* read = nullptr;
  int number = 0;             // the threshold's number in ZIRKO.DAT, else 0
  int first_line = 0;         // the lines the statement used, from 1
  int last_line = 0;          // 0 when it failed
  std::int32_t integer = 0;
  float real = 0.0f;
  std::optional<run::ErrorNumber> failure;
};

struct FileReading {
  std::string name;                      // the job's name for it
  std::string path;                      // where the job finds it
  std::optional<std::string> variable;   // the variable that sends the job there
  std::string open_name;                 // the name opened, when not the job's own
  enum class State { Present, Missing, NotAFile, NotReached } state = State::NotReached;
  bool opened = false;                   // the job's open statement succeeded
  std::string bytes;                     // the whole file
  std::vector<std::size_t> line_ends;    // the offset of each CR LF in it
  std::vector<ValueReading> values;
};

struct InputReading {
  FileReading parameters;
  FileReading steps;
  job::JobParameters values;   // as read; 0 where not read
  std::int32_t nst = 0;
  std::vector<float> thresholds;
  bool complete = false;       // every value the job reads was read
};

// Once per process: the record buffer, and failures thrown, not reported.
void PrepareJobReaders();
// The files where the job finds them (its names resolved as it resolves
// them), or, with a directory given, in that directory.
InputReading ReadInputs(const std::string& directory = {});

// ---------------------------------------------------------------------------
// The values of a run as text chunks of its picture: each key "plaven:"
// and the job's name for the value, the text one that reads back as the
// same 32-bit value; the thresholds in one chunk, separated by commas.
using RunText = std::pair<std::string, std::string>;
// What is known of a run: the grid, and, from a complete reading whose
// NX and NY are the grid's, every value.
std::vector<RunText> RunTexts(std::int64_t nx, std::int64_t ny, std::optional<std::int32_t> nst,
                              const InputReading* reading);
// The text chunks of a PNG file; raises an InputError for a file that is
// not one.
std::vector<RunText> ReadPictureTexts(const std::string& path);
// The values to write again from such chunks; raises an InputError naming
// a chunk that is missing or does not read.
Request RequestFromTexts(const std::vector<RunText>& texts, const std::string& source);

// The lines of a file as the job's reader splits them (at CR LF), the
// offsets of its line ends, and the number of line ends that are complete
// before byte `offset`.
std::vector<std::string> SplitLines(const std::string& bytes);
std::vector<std::size_t> LineEnds(const std::string& bytes);
int LinesBefore(const std::vector<std::size_t>& line_ends, long long offset);

// ---------------------------------------------------------------------------
// What would surprise a user of the job.
enum class WarningKind {
  PassCount,       // MAX outside 1 to 32767
  RepeatedColumns, // the pixel step is below the 32-bit resolution
  RepeatedRows,
  NoSpacing,       // a single column or row: its position is not a number
  GridSize,        // NX*NY not a multiple of 32, or too large
  NoPoints,        // NX or NY not positive
  StepsDoNotFall,
  UnixLineEnds,
  MissingFile,
  NotAFile,
  ReadFailure,     // the job ends with a failure report
  LooksDifferent,  // a line read as something else than it looks
  FieldOverflow,   // characters beyond a fixed field are never read
  LinesPassedOver, // a free-form read passed over empty lines
  PixelShape,      // DY/DX is not 1: the picture shows the rectangle out of shape
  EmptyFile,       // as the job leaves a missing one
};

struct Warning {
  WarningKind kind;
  std::string text;
};

// The values, as the job holds them; only the first `values_read` of the
// parameter file's values (in the order read) are looked at, and the
// thresholds there are.
std::vector<Warning> ValueWarnings(const job::JobParameters& p, std::int32_t nst,
                                   const std::vector<float>& thresholds,
                                   int values_read = job::kParameterReadCount);
// The files and their lines.
std::vector<Warning> ReadingWarnings(const InputReading& reading);

// ---------------------------------------------------------------------------
// Output.
// The value of a read in the job's own console image, without its padding.
std::string ValueImage(const ValueReading& value);
// The console lines in which the job will echo the values.
std::vector<std::string> EchoLines(const InputReading& reading);
// The pixel steps of the grid, and whether the pixels are square.
std::string PixelLine(const job::JobParameters& p);
// Each line of both files and what the job takes from it.
std::string Listing(const InputReading& reading);

}  // namespace inp
