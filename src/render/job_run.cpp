// Running the real job on the files of one picture, and reading how it
// ended: its exit status and what it wrote on standard error.
#include <csignal>
#include <cstring>

#include "host/host.h"
#include "io/io.h"
#include "job/job.h"
#include "render/render.h"
#include "run/run.h"

namespace render {
namespace {

// The job's normal end is a stop with a text: exit status 1.
constexpr int kNormalEndStatus = 1;

// The job running now (0 when none) and the break noted, for the handler.
volatile std::sig_atomic_t running_job = 0;
volatile std::sig_atomic_t break_signal = 0;

void OnBreak(int signal_number) {
  break_signal = signal_number;
  // A break typed at the terminal reaches the job itself as well; one sent
  // to this process alone is passed on.
  if (running_job > 0) host::SignalChild(running_job, signal_number);
}

// The job takes a variable named like one of its files, in any letter
// case, as the path of that file.
bool NamesJobFile(std::string_view name) {
  for (std::string_view file : {job::kParameterFileName, job::kStepFileName, kResultFileName}) {
    if (io::SameLetters(name, file)) return true;
  }
  return false;
}

}  // namespace

bool JobEnd::Normal() const {
  return status == kNormalEndStatus && !lines.empty() && lines.back() == kNormalEndMessage;
}

JobEnd JobEndOf(int status, const std::string& error_text) {
  JobEnd end;
  end.status = status;
  for (std::size_t start = 0; start < error_text.size();) {
    std::size_t stop = error_text.find('\n', start);
    if (stop == std::string::npos) stop = error_text.size();
    std::string line = error_text.substr(start, stop - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) end.lines.push_back(std::move(line));
    start = stop + 1;
  }
  return end;
}

std::vector<std::string> JobEnvironment() {
  // The job runs in the scratch directory, but finds the message catalogue
  // as it would from here: a relative path in the catalogue's variable, or
  // a catalogue in this directory, is passed on as a path from here.
  const std::string here = host::CanonicalName(".");
  bool catalogue_named = false;
  std::vector<std::string> environment;
  host::ForEachEnvironmentEntry([&](std::string_view name, std::string_view value) {
    if (NamesJobFile(name)) return false;
    std::string entry = std::string(name).append("=");
    const std::size_t start = value.find_first_not_of(' ');
    if (io::SameLetters(name, run::kCatalogueName) && !catalogue_named) {
      catalogue_named = true;
      if (start != std::string_view::npos && value[start] != '/' && !here.empty()) {
        value = value.substr(start);
        entry.append(here).append("/");
      }
    }
    environment.push_back(entry.append(value));
    return false;
  });
  const std::string catalogue = host::MapExistingName(run::kCatalogueName);
  if (!catalogue_named && !here.empty() && host::IsExisting(catalogue)) {
    environment.push_back(std::string(run::kCatalogueName) + "=" + here + "/" + catalogue);
  }
  return environment;
}

void CatchBreaks() { host::InstallBreakHandler(OnBreak); }

int BreakSignal() { return break_signal; }

JobEnd RunJob(const JobRun& run, const std::function<void()>& watch) {
  host::ChildStart start;
  start.arguments = run.launcher;
  start.arguments.push_back(run.job);
  start.environment = JobEnvironment();
  start.directory = run.directory;
  start.output_name = kConsoleFileName;
  start.error_name = kStopFileName;

  // Held while the id is set, so that a break never misses the job; after
  // a break no job starts.
  host::HoldBreakSignals();
  if (break_signal != 0) {
    host::ReleaseBreakSignals();
    throw std::runtime_error("stopped by a break");
  }
  int error = 0;
  const int id = host::StartChild(start, &error);
  running_job = id > 0 ? id : 0;
  host::ReleaseBreakSignals();
  if (id < 0) {
    throw RunFailure("cannot run " + start.arguments[0] + ": " + std::strerror(error));
  }
  int status = host::WaitForChild(id, run.watch_ms);
  while (status < 0 && run.watch_ms >= 0) {
    if (watch) watch();
    status = host::WaitForChild(id, run.watch_ms);
  }
  host::HoldBreakSignals();
  running_job = 0;
  host::ReleaseBreakSignals();
  return JobEndOf(status, ReadWholeFile(run.directory + "/" + std::string(kStopFileName)));
}

}  // namespace render
