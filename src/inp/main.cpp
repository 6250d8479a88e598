// plaven-inp: writes or checks the input files of plaven.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "inp/inp.h"
#include "io/io.h"
#include "replace/replace.h"

namespace {

using namespace inp;

void PrintWarnings(const std::vector<Warning>& warnings) {
  for (const Warning& warning : warnings) {
    std::fprintf(stderr, "plaven-inp: warning: %s\n", warning.text.c_str());
  }
}

// The values as the job will echo them, the thresholds when asked, and the
// pixel steps.
void PrintValues(const InputReading& reading, bool with_thresholds) {
  std::printf("The job will echo:\n");
  for (const std::string& line : EchoLines(reading)) std::printf("  %s\n", line.c_str());
  if (with_thresholds && !reading.thresholds.empty()) {
    std::string line = "Thresholds:";
    for (const ValueReading& value : reading.steps.values) {
      const std::string image = ValueImage(value);
      if (line.size() + 1 + image.size() > 78) {
        std::printf("%s\n", line.c_str());
        line = "          ";
      }
      line.append(1, ' ').append(image);
    }
    std::printf("%s\n", line.c_str());
  }
  const std::string pixels = PixelLine(reading.values);
  if (!pixels.empty()) std::printf("%s\n", pixels.c_str());
}

std::vector<Warning> AllWarnings(const InputReading& reading) {
  std::vector<Warning> warnings = ReadingWarnings(reading);
  int values_read = 0;
  for (const ValueReading& value : reading.parameters.values) values_read += !value.failure;
  for (Warning& w : ValueWarnings(reading.values, reading.nst, reading.thresholds, values_read)) {
    warnings.push_back(std::move(w));
  }
  return warnings;
}

// Why `directory` cannot be entered: the first part of its path that is
// missing or no directory, else the system's reason (`make_error`: why
// the last part could not be made).
std::string WhyNotEntered(const std::string& directory, int error, bool may_make,
                          int make_error) {
  for (std::size_t end = directory.find('/', 1);; end = directory.find('/', end + 1)) {
    const std::string part = directory.substr(0, end);
    const bool last = end == std::string::npos || end + 1 == directory.size();
    if (!host::IsExisting(part)) {
      if (may_make && last) return "cannot make " + part + ": " + std::strerror(make_error);
      return part + " does not exist" +
             (may_make ? " (only the last directory of a path is made)" : "");
    }
    if (!host::IsDirectory(part)) return part + " is not a directory";
    if (last) break;
  }
  return std::strerror(error);
}

void EnterDirectory(const std::string& directory, bool may_make) {
  if (host::ChangeDirectory(directory)) return;
  const int error = errno;
  int make_error = 0;
  if (may_make) {
    if (host::MakeDirectory(directory) && host::ChangeDirectory(directory)) return;
    make_error = errno;
  }
  throw InputError("cannot enter the directory " + directory + ": " +
                   WhyNotEntered(directory, error, may_make, make_error));
}

// A file's name as the user sees it: in the directory given.
std::string Shown(const Options& options, const std::string& path) {
  return path.starts_with('/') || options.directory == "." ? path
                                                           : options.directory + '/' + path;
}

// An empty regular file: what the job leaves where its input was missing.
bool IsEmptyFile(const std::string& path) {
  const int handle = host::OpenReadOnly(path);
  if (handle < 0) return false;
  const bool empty = host::RegularFileSize(handle) == 0;
  host::CloseFile(handle);
  return empty;
}

// Both files, all or nothing: each written whole under a temporary name
// beside it, then both put in place together.
void WritePair(const Options& options, const std::string (&names)[2],
               const std::string (&texts)[2]) {
  std::optional<replace::NewFile> files[2];
  std::string notes;
  try {
    for (int k = 0; k < 2; ++k) {
      const std::string path = io::ResolveFileName(names[k]);
      replace::Target target = replace::FindTarget(path, Shown(options, path), "an input file");
      if (target.exists && !options.force) {
        if (!IsEmptyFile(target.path)) {
          throw InputError(target.name + " exists; give --force to replace it");
        }
        notes += target.name + " was empty, as the job leaves a missing one: taken as missing.\n";
      }
      files[k].emplace(target);
    }
    for (int k = 0; k < 2; ++k) {
      try {
        files[k]->Write(texts[k].data(), texts[k].size());
        files[k]->Close();
      } catch (const replace::ReplaceError& error) {
        throw replace::ReplaceError(files[k]->target().name, "cannot write: " + error.reason());
      }
    }
    replace::NewFile* const placed[] = {&*files[0], &*files[1]};
    for (const std::string& left : replace::PutInPlace(placed)) {
      std::fprintf(stderr, "plaven-inp: warning: cannot remove %s\n", left.c_str());
    }
    std::fputs(notes.c_str(), stdout);
  } catch (const replace::ReplaceError& error) {
    throw InputError(std::string(error.what()) + "; no file was changed");
  }
}

// `status`, when what went to standard output reached it; else 1.
int DoneIfWritten(int status) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  std::fprintf(stderr, "plaven-inp: standard output: %s\n", std::strerror(errno));
  return kStatusBadInput;
}

int Check(const Options& options) {
  EnterDirectory(options.directory, false);
  const InputReading reading = ReadInputs();
  std::fputs(Listing(reading).c_str(), stdout);
  if (reading.complete) PrintValues(reading, false);
  const std::vector<Warning> warnings = AllWarnings(reading);
  PrintWarnings(warnings);
  return warnings.empty() ? kStatusDone : kStatusBadInput;
}

int Write(const Options& options) {
  const Request request = options.from ? RequestFromTexts(ReadPictureTexts(*options.from), *options.from) : RequestFrom(options);
  const std::string parameter_text = ParameterFileText(request);
  const std::string step_text = StepFileText(request);
  EnterDirectory(options.directory, true);
  const std::string names[] = {std::string(job::kParameterFileName),
                               std::string(job::kStepFileName)};
  WritePair(options, names, {parameter_text, step_text});

  const InputReading reading = ReadInputs();
  std::printf("Wrote %s and %s in %s.\n", names[0].c_str(), names[1].c_str(),
              options.directory == "." ? "the current directory" : options.directory.c_str());
  PrintValues(reading, true);
  PrintWarnings(AllWarnings(reading));
  return kStatusDone;
}

}  // namespace

int main(int argc, char** argv) {
  // A file that cannot be written whole fails as a write, not by a signal;
  // and no file may take the place of a closed standard stream.
  host::IgnoreWriteSignals();
  host::FillClosedStandardStreams();
  try {
    const Options options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help) {
      std::fputs(UsageText().c_str(), stdout);
      return DoneIfWritten(kStatusDone);
    }
    if (options.version) {
      std::printf("plaven-inp %s\n", kToolVersion);
      return DoneIfWritten(kStatusDone);
    }
    PrepareJobReaders();
    return DoneIfWritten(options.check ? Check(options) : Write(options));
  } catch (const UsageError& error) {
    std::fprintf(stderr, "plaven-inp: %s\n", error.what());
    return kStatusUsage;
  } catch (const InputError& error) {
    std::fprintf(stderr, "plaven-inp: %s\n", error.what());
    return kStatusBadInput;
  }
}
