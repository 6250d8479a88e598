// Runs the job binary in a scratch directory and captures both streams and
// the exit status, for tests that check every byte.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct RunResult {
  std::string out;       // standard output
  std::string err;       // standard error
  std::string terminal;  // what the pseudo-terminal received, if one was asked for
  int status = -1;       // exit status, or 128 + signal
  bool signalled = false;  // the signal of RunOptions::signal_at was sent
};

// A moment of a run, as the run itself shows it: once it has written `text`
// (to standard output, standard error or the terminal; empty: at once), and
// then once its file `file` in the scratch directory holds at least `size`
// bytes, and has grown by `growth` bytes since the text came (-1: no size,
// no growth to wait for).
struct RunEvent {
  std::string text = {};
  std::string file = "PLAVEN.BIN";
  long long size = -1;
  long long growth = -1;
};

// Which standard streams go to a pseudo-terminal (80 columns, raw: the
// bytes arrive as written) instead of a pipe.
enum class OnTerminal { None, Output, Error, Both };

struct RunOptions {
  std::vector<std::string> args = {};                              // after the program name
  std::vector<std::pair<std::string, std::string>> env = {};       // added to a clean environment
  bool unprivileged = false;                                  // run as user "nobody"
  std::string stdout_path = {};                                    // redirect standard output
  std::string stderr_path = {};                                    // redirect standard error
  std::string program = {};                                        // default: the job binary
  std::vector<std::pair<int, long>> limits = {};                   // setrlimit(resource, value)
  std::optional<RunEvent> signal_at = {};  // send `signal_number` at this moment of the run
  int signal_number = 2;                  // the signal sent at `signal_at` (SIGINT)
  std::vector<int> closed_streams = {};   // standard descriptors closed at the start
  bool stdout_broken_pipe = false;        // standard output: a pipe nobody reads
  long long file_size_limit = -1;         // the file-size limit in bytes (ulimit -f)
  int kill_after_ms = -1;                 // a hung run is killed (SIGKILL) after this
  // Whether the job may look for its message catalogue (the variable, the
  // current directory, the shipped one). Without it, and without a
  // PLAVEN.ERR in `env`, the variable points to a missing path: no report
  // has a message line.
  bool find_catalogue = false;
  OnTerminal terminal = OnTerminal::None;
};

// A fresh directory that removes itself.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
};

RunResult RunJob(const ScratchDir& dir, const RunOptions& options = {});

// CR LF joined lines, as the job writes its console: each line is CR LF
// followed by its text.
std::string ConsoleLines(const std::vector<std::string>& lines);
// Lines of a text file, each followed by CR LF.
std::string CrLfFile(const std::vector<std::string>& lines);

// The parameter file of a run.
struct Params {
  int nx = 32, ny = 2, max = 20;
  std::string rmax = "4.0", xmin = "-2.0", xmax = "1.1", ymin = "0.0", ymax = "0.0";
  int nst = 3;
};
std::string ParameterFile(const Params& p);

// The parameters of a grid over a rectangle, with the worked grid's RMAX
// and thresholds.
Params Rectangle(int nx, int ny, int max, const std::string& xmin, const std::string& xmax,
                 const std::string& ymin, const std::string& ymax);

// Whether the tests can drop privileges (they run as root in CI).
bool CanRunUnprivileged();

}  // namespace testing_support
