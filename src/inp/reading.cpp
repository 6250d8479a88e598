// Reading the input files with the job's own statements: the same opens,
// channels, field layouts and conversions, in the same order, so that every
// value is the one the job will hold. A failure that would end the job with
// a report is caught instead, and reading that file stops there, as the job
// would. Nothing is created or changed: a file that is missing is only
// said to be missing.
#include <algorithm>

#include "host/host.h"
#include "inp/inp.h"
#include "io/io.h"
#include "job/statements.h"

namespace inp {
namespace {

// The file position of a channel: the start, until its first read opens
// the file at the system level.
long long ChannelPosition(io::Channel channel) {
  const io::OpenFileSlot* slot = io::FindOpenFile(channel);
  return slot == nullptr ? 0 : host::TellFile(slot->handle);
}

// What can be read of the file; nothing when it cannot be opened.
std::string WholeFile(const std::string& path) {
  std::string bytes;
  host::ReadWholeFile(path, bytes, bytes.max_size());
  return bytes;
}

// In `directory`, when one is given, the file of the job's name or the one
// name differing only in letter case; else where the job finds it.
FileReading Locate(std::string_view name, const std::string& directory) {
  FileReading file;
  file.name = std::string(name);
  if (directory.empty()) {
    file.variable = io::FileNameVariable(name);
    file.path = io::ResolveFileName(name);
  } else {
    file.path = host::MapExistingName(directory + "/" + file.name);
    file.open_name = file.path;
  }
  if (host::IsRegularFile(file.path)) {
    file.state = FileReading::State::Present;
    file.bytes = WholeFile(file.path);
    file.line_ends = LineEnds(file.bytes);
  } else if (host::IsExisting(file.path)) {
    file.state = FileReading::State::NotAFile;
  } else {
    file.state = FileReading::State::Missing;
  }
  return file;
}

// Opens the file's channel with the job's open statement; false when the
// job would stop there.
bool Open(FileReading& file, std::uint16_t statement, const run::Routine& routine,
          io::Channel channel) {
  try {
    io::OpenChannel(statement, routine, channel,
                    {.file_name = file.open_name.empty() ? file.name : file.open_name, .mode = "READ", .failure_branch = true});
  } catch (const run::FailureBranchTaken&) {
    return false;
  }
  file.opened = true;
  return true;
}

void Close(std::uint16_t statement, const run::Routine& routine, io::Channel channel) {
  try {
    io::CloseChannel(statement, routine, channel);
  } catch (const run::StatementFailure&) {
  }
}

// One read statement; false when it failed.
bool ReadOne(FileReading& file, const job::ValueRead& read, int number,
             const run::Routine& routine, io::Channel channel, std::int32_t* integer,
             float* real) {
  ValueReading value;
  value.read = &read;
  value.number = number;
  value.first_line = LinesBefore(file.line_ends, ChannelPosition(channel)) + 1;
  try {
    if (read.integer) {
      job::ReadValue(read, routine, channel, *integer);
      value.integer = *integer;
    } else {
      job::ReadValue(read, routine, channel, *real);
      value.real = *real;
    }
    value.last_line = LinesBefore(file.line_ends, ChannelPosition(channel));
  } catch (const run::StatementFailure& failure) {
    value.failure = failure.error;
  }
  file.values.push_back(value);
  return !value.failure;
}

bool ReadParameterFile(InputReading& reading) {
  FileReading& file = reading.parameters;
  const io::Channel channel = job::kParameterChannel;
  if (file.state != FileReading::State::Present || !Open(file, 31, run::PLAVEN, channel)) {
    return false;
  }
  job::JobParameters& p = reading.values;
  std::int32_t* integers[job::kParameterReadCount] = {&p.NX,  &p.NY,  &p.MAX,
                                                      nullptr, nullptr, nullptr,
                                                      nullptr, nullptr, &reading.nst};
  float* reals[job::kParameterReadCount] = {nullptr, nullptr, nullptr, &p.RMAX, &p.XMIN,
                                            &p.XMAX, &p.YMIN, &p.YMAX, nullptr};
  bool complete = true;
  for (int k = 0; k < job::kParameterReadCount && complete; ++k) {
    complete = ReadOne(file, job::kParameterReads[k], 0, run::PLAVEN, channel, integers[k],
                       reals[k]);
  }
  Close(62, run::PLAVEN, channel);
  return complete;
}

bool ReadStepFile(InputReading& reading) {
  FileReading& file = reading.steps;
  const io::Channel channel = job::kStepChannel;
  if (file.state == FileReading::State::Missing) return reading.nst <= 0;
  if (file.state != FileReading::State::Present || !Open(file, 174, run::RDSTEPS, channel)) {
    return false;
  }
  bool complete = true;
  for (std::int32_t k = 1; k <= reading.nst && complete; ++k) {
    float threshold = 0.0f;
    complete = ReadOne(file, job::kThresholdRead, k, run::RDSTEPS, channel, nullptr, &threshold);
    if (complete) reading.thresholds.push_back(threshold);
  }
  Close(183, run::RDSTEPS, channel);
  return complete;
}

}  // namespace

void PrepareJobReaders() {
  if (io::RecordBuffer == nullptr) io::AllocateRecordBuffer(io::kDefaultMaxRecordLength);
  run::ThrowStatementFailures();
}

std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(bytes.substr(start, end - start));
  }
  if (start < bytes.size()) lines.push_back(bytes.substr(start));
  return lines;
}

std::vector<std::size_t> LineEnds(const std::string& bytes) {
  std::vector<std::size_t> ends;
  for (std::size_t at = 0; (at = bytes.find("\r\n", at)) != std::string::npos; at += 2) {
    ends.push_back(at);
  }
  return ends;
}

int LinesBefore(const std::vector<std::size_t>& line_ends, long long offset) {
  // The line ends whose LF lies before `offset`.
  const auto first_after = std::upper_bound(
      line_ends.begin(), line_ends.end(), offset,
      [](long long at, std::size_t end) { return at < static_cast<long long>(end) + 2; });
  return static_cast<int>(first_after - line_ends.begin());
}

InputReading ReadInputs(const std::string& directory) {
  InputReading reading;
  reading.parameters = Locate(job::kParameterFileName, directory);
  const bool parameters_read = ReadParameterFile(reading);
  if (parameters_read) {
    reading.steps = Locate(job::kStepFileName, directory);
    reading.complete = ReadStepFile(reading);
  } else {
    reading.steps.name = std::string(job::kStepFileName);
  }
  return reading;
}

}  // namespace inp
