// plaven-render: from parameters to pictures in one command. For each
// picture it writes the job's input files in a scratch directory (with
// plaven-inp's library), runs the real job there, and draws the result
// (with plaven-png's library); a zoom sequence or a list file makes many
// pictures in one run, and a run started again skips the pictures that are
// already there.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inp/inp.h"
#include "progress/progress.h"

namespace render {

constexpr int kStatusDone = 0;    // every picture made, or there before
constexpr int kStatusFailed = 1;  // a picture was not made
constexpr int kStatusUsage = 2;   // a wrong command line

// A mistake on the command line (status 2), and a fault that ends the whole
// run, such as a scratch directory that cannot be made (status 1).
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class RunFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------
// The command line. Options of the input files go to plaven-inp's reader,
// options of the picture to plaven-png's, each as an option word and its
// value; the rest are plaven-render's own.
struct View {
  double x = 0, y = 0, width = 0;
};

struct Options {
  std::vector<std::string> input_words;
  std::vector<std::string> picture_words;
  std::optional<std::string> output;  // -o
  std::optional<std::string> keep;    // --keep DIR
  std::vector<std::string> launcher;  // --launcher "WORDS"
  std::optional<View> zoom_to;        // --zoom-to X,Y,W
  std::int64_t frames = 0;            // --frames N
  std::optional<std::string> list;    // --list FILE
  bool help = false;
  bool version = false;
};

// Raises a UsageError.
Options ParseOptions(const std::vector<std::string>& arguments);
std::string UsageText();

// The words of one line of a list file: options of the inputs, of the
// picture and -o only. Raises a UsageError.
struct LineOptions {
  std::vector<std::string> input_words;
  std::vector<std::string> picture_words;
  std::optional<std::string> output;
};
LineOptions ParseLineOptions(const std::vector<std::string>& words);

// A list file's line split at blanks and tabs; a line that is empty or
// starts with '#' has no words.
std::vector<std::string> LineWords(const std::string& line);

// ---------------------------------------------------------------------------
// The pictures of a run, in order.
struct Picture {
  int number = 1;            // from 1, in the order of the run
  int line = 0;              // its line of the list file, else 0
  std::string path;          // the picture file
  std::optional<View> view;  // a zoom frame's view
  std::optional<inp::Request> request;
  std::vector<std::string> picture_words;
  std::string refusal;  // why it cannot be made (a bad line, refused values)
};

// "picture.png" as the `number`th of a sequence with `digits` digits:
// "picture-0007.png" (the number before the last extension).
std::string NumberedName(const std::string& path, int number, int digits);

// The views of a zoom from `start` to `end` in `frames` frames (2 or more):
// the width shrinks or grows by the same factor from each frame to the
// next, and the centre moves so that every frame is the one before scaled
// about one fixed point of the plane; the first frame is `start` and the
// last `end` exactly.
std::vector<View> ZoomViews(const View& start, const View& end, std::int64_t frames);

// Every picture of the command line: one, a zoom sequence, or one per
// line of the list file's text. Refusals are kept in the pictures; raises
// a UsageError only for the command line itself, and a RunFailure for a
// first view of a zoom that plaven-inp refuses.
std::vector<Picture> PlanPictures(const Options& options, const std::string& list_text);

// The records of the result file the job writes for `request` (whole
// ones, for a size that is not a multiple of 32).
std::uint64_t RecordsOf(const inp::Request& request);

// plaven-inp's warnings about the values the job will hold when it reads
// the files written for `request`.
std::vector<inp::Warning> InputWarnings(const inp::Request& request);

// ---------------------------------------------------------------------------
// The end of one run of the job, as it told it.
struct JobEnd {
  int status = -1;                 // its exit status, or 128 + a signal
  std::vector<std::string> lines;  // its standard error, by lines, empty ones left out
  bool Normal() const;             // the normal end: status 1 and the normal stop text
};

// The message of the job's normal end on standard error.
inline constexpr std::string_view kNormalEndMessage = "Execution terminated :  s h u n d a h a i  ";

JobEnd JobEndOf(int status, const std::string& error_text);

// The environment the job runs in: this process's, without the variables
// that would send the job's input or result files elsewhere, and with the
// message catalogue named as the job would find it from the current
// directory.
std::vector<std::string> JobEnvironment();

// ---------------------------------------------------------------------------
// Whole files, through the host layer; both raise a std::runtime_error
// naming the file.
void WriteWholeFile(const std::string& path, const std::string& text);
std::string ReadWholeFile(const std::string& path);

// The scratch directory of a run: made in `parent` under a unique name,
// open to this user only, it holds the job's files of one picture at a
// time. At the end it is removed with those files; a directory that holds
// anything else stays, and is named on standard error.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::string& parent);  // raises a RunFailure
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const;
  // Removes the files of the picture before.
  void Clear() const;
  // Moves the files of this picture into `directory`, made when missing;
  // raises a std::runtime_error.
  void MoveTo(const std::string& directory) const;

 private:
  std::string path_;
};

// The job's files, and the files of its standard output and error.
inline constexpr std::string_view kResultFileName = "PLAVEN.BIN";
inline constexpr std::string_view kConsoleFileName = "console.txt";
inline constexpr std::string_view kStopFileName = "stop.txt";

// ---------------------------------------------------------------------------
// Running the job in a directory: the program `job` (through `launcher`
// when it has words) in `directory`, its output and error in the files
// above. `watch` is called about every `watch_ms` milliseconds while it
// runs (never when `watch_ms` is negative). Raises a RunFailure when the
// program cannot be started.
struct JobRun {
  std::string job;
  std::vector<std::string> launcher;
  std::string directory;
  int watch_ms = -1;
};
JobEnd RunJob(const JobRun& run, const std::function<void()>& watch);

// The break (SIGINT, SIGTERM, SIGHUP): noted, and passed on to the job while
// one runs. The signal noted, or 0.
void CatchBreaks();
int BreakSignal();

// ---------------------------------------------------------------------------
// The progress of a run on a terminal, for all its pictures together: one
// line at the cursor of standard error ("3 of 10 done  42%  0:01:23 elapsed
// 0:02:10 left"), the share counted in result records, shown when a
// picture starts and then on every Show, and erased by anything else
// written to the standard streams. Nothing when standard error is not a
// terminal.
class SequenceProgress {
 public:
  SequenceProgress(std::uint64_t records, int pictures);
  ~SequenceProgress();
  SequenceProgress(const SequenceProgress&) = delete;
  SequenceProgress& operator=(const SequenceProgress&) = delete;

  bool shown() const { return shown_; }
  // The next picture, of `records` records, starts.
  void Start(std::uint64_t records);
  // The picture being made has `records` in its result file.
  void Show(std::uint64_t records);
  // It is done, made or not.
  void Finish();

 private:
  bool shown_ = false;
  bool full_ = true;
  std::uint64_t total_ = 0;
  std::uint64_t done_ = 0;             // records of the pictures done
  std::uint64_t picture_records_ = 0;  // of the picture being made
  std::uint64_t current_ = 0;          // of those, in its result file
  int pictures_ = 0;
  int pictures_done_ = 0;
  std::int64_t start_ = 0;
  progress::TimeLeft left_;  // from the pace of the records of the whole run
};

// ---------------------------------------------------------------------------
// Making one picture: its input files in the scratch directory, the job,
// the drawing, and with `keep` the job's files moved to keep/NAME. Returns
// the line that tells of the picture; raises a std::runtime_error that
// says why it was not made (for a job that did not end normally, its
// status and its messages, one to a line).
struct Setting {
  std::string job;  // the job program
  std::vector<std::string> launcher;
  std::optional<std::string> keep;
};
std::string MakePicture(const Picture& picture, const Setting& setting,
                        const ScratchDirectory& scratch, SequenceProgress& progress);

// The picture's name without its directory and its last extension.
std::string StemOf(const std::string& path);

}  // namespace render
