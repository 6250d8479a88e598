// plaven-inp: writes or checks the input files of plaven.
#include <cstdio>
#include <string>
#include <vector>

#include "host/host.h"
#include "inp/inp.h"
#include "io/io.h"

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

void EnterDirectory(const std::string& directory, bool may_make) {
  if (host::ChangeDirectory(directory)) return;
  if (may_make && host::MakeDirectory(directory) && host::ChangeDirectory(directory)) return;
  throw InputError("cannot enter the directory " + directory);
}

void WriteWholeFile(const std::string& path, const std::string& text) {
  const int handle = host::CreateFile(path);
  if (handle < 0) throw InputError("cannot create " + path);
  std::size_t done = 0;
  while (done < text.size()) {
    const long n = host::WriteFile(handle, text.data() + done, text.size() - done);
    if (n <= 0) {
      host::CloseFile(handle);
      throw InputError("cannot write " + path);
    }
    done += static_cast<std::size_t>(n);
  }
  if (!host::CloseFile(handle)) throw InputError("cannot write " + path);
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
  const Request request = RequestFrom(options);
  const std::string parameter_text = ParameterFileText(request);
  const std::string step_text = StepFileText(request);
  EnterDirectory(options.directory, true);
  const std::string names[] = {std::string(job::kParameterFileName),
                               std::string(job::kStepFileName)};
  std::string paths[2];
  for (int k = 0; k < 2; ++k) {
    paths[k] = io::ResolveFileName(names[k]);
    if (!options.force && host::IsExisting(paths[k])) {
      std::string shown = paths[k];
      if (!shown.starts_with('/')) shown.insert(0, options.directory + '/');
      shown.append(" exists; give --force to replace it");
      throw InputError(shown);
    }
  }
  WriteWholeFile(paths[0], parameter_text);
  WriteWholeFile(paths[1], step_text);

  const InputReading reading = ReadInputs();
  std::printf("Wrote %s and %s in %s.\n", names[0].c_str(), names[1].c_str(),
              options.directory == "." ? "the current directory" : options.directory.c_str());
  PrintValues(reading, true);
  PrintWarnings(AllWarnings(reading));
  return kStatusDone;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help) {
      std::fputs(UsageText().c_str(), stdout);
      return kStatusDone;
    }
    PrepareJobReaders();
    return options.check ? Check(options) : Write(options);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "plaven-inp: %s\n", error.what());
    return kStatusUsage;
  } catch (const InputError& error) {
    std::fprintf(stderr, "plaven-inp: %s\n", error.what());
    return kStatusBadInput;
  }
}
