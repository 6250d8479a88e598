// Settling the checkpoint before the job's first statement: the setting,
// the inputs' digests, and whether a FILE found belongs to this run.
#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "checkpoint/checkpoint.h"
#include "checkpoint/state.h"
#include "host/host.h"

namespace checkpoint {
namespace {

void WriteLine(const std::string& line) {
  const std::string text = "plaven: " + line + "\n";
  host::WriteFile(host::kStandardError, text.data(), text.size());
}

[[noreturn]] void RefuseSetting(const std::string& why) {
  run::RefuseSetting(kVariable, this_run.file, why);
}

// The names the job's files go by at the system level.
struct SystemNames {
  std::string parameter_file, step_file, result_file;
};

// A name with its directory resolved (every link, "." and ".."), for names
// of files that need not exist yet.
std::string FullName(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  const std::string resolved = host::CanonicalName(directory);
  return resolved.empty() ? name : resolved + "/" + name.substr(slash + 1);
}

bool SameFile(const std::string& a, const std::string& b) {
  return a == b || host::SameExistingFile(a, b) || FullName(a) == FullName(b);
}

void CheckSetting(const SystemNames& names) {
  if (host::IsExisting(this_run.file) && !host::IsRegularFile(this_run.file)) {
    RefuseSetting("it is not a regular file");
  }
  for (const std::string* own : {&names.parameter_file, &names.step_file, &names.result_file}) {
    if (SameFile(*own, this_run.file)) {
      RefuseSetting("it names one of the job's own files");
    }
  }
  const int probe = host::CreateFile(this_run.temporary);
  if (probe < 0) RefuseSetting(this_run.temporary + " cannot be made");
  host::CloseFile(probe);
  host::DeleteFile(this_run.temporary);
}

// Hands a regular file's bytes to `take` piece by piece; false when it is
// not one or cannot be read to its end.
template <typename Take>
bool ReadPieces(const std::string& name, Take take) {
  if (!host::IsRegularFile(name)) return false;
  const int handle = host::OpenReadOnly(name);
  if (handle < 0) return false;
  char piece[4096];
  long n;
  while ((n = host::ReadFile(handle, piece, sizeof piece)) > 0 &&
         take(piece, static_cast<std::size_t>(n))) {
  }
  host::CloseFile(handle);
  return n >= 0;
}

// The checkpoint found, up to a byte more than an image has.
std::optional<std::string> ReadCheckpoint(const std::string& name) {
  std::string bytes;
  const bool read = ReadPieces(name, [&](const char* piece, std::size_t count) {
    bytes.append(piece, std::min(count, kImageSize + 1 - bytes.size()));
    return bytes.size() <= kImageSize;
  });
  if (!read) return std::nullopt;
  return bytes;
}

// The digest of an input file's bytes; a missing one has none, as the
// job's open creates it empty.
std::optional<std::uint64_t> FileDigest(const std::string& name) {
  Digest d;
  if (host::IsExisting(name) && !ReadPieces(name, [&](const char* piece, std::size_t count) {
        d.Absorb(piece, count);
        return true;
      })) {
    return std::nullopt;
  }
  return d.Value();
}

enum class Records { Held, Fewer, Other, Unreadable };

// Reads exactly `count` bytes: Held, or Fewer when the file ends first, or
// Unreadable when a read fails.
Records ReadExactly(int handle, std::uint8_t* into, std::size_t count) {
  while (count > 0) {
    const long n = host::ReadFile(handle, into, count);
    if (n <= 0) return n == 0 ? Records::Fewer : Records::Unreadable;
    into += n;
    count -= static_cast<std::size_t>(n);
  }
  return Records::Held;
}

// Whether the result file begins with `c.records` framed records of
// `items` items whose data bytes have the digest `c.records_digest`;
// `digest` is left with those bytes absorbed.
Records CheckRecords(const std::string& name, const Contents& c, std::size_t items,
                     Digest& digest) {
  const std::size_t size = io::RecordSize(items);
  static std::uint8_t buffer[1 << 16];
  const std::size_t per_read = sizeof buffer / size;
  if (per_read == 0) return Records::Other;
  // The length fields every record carries, from a record of zeros.
  const std::vector<std::int16_t> zeros(items);
  std::vector<std::uint8_t> frame(size);
  io::FrameRecord(zeros.data(), items, frame.data());
  const int handle = host::OpenReadOnly(name);
  if (handle < 0) return Records::Fewer;
  Records found = Records::Held;
  for (std::uint64_t left = c.records; left > 0 && found == Records::Held;) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, per_read));
    found = ReadExactly(handle, buffer, count * size);
    if (found != Records::Held) break;
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint8_t* record = buffer + k * size;
      if (std::memcmp(record, frame.data(), 4) != 0 ||
          std::memcmp(record + size - 4, frame.data() + size - 4, 4) != 0) {
        found = Records::Other;
        break;
      }
      digest.Absorb(record + 4, size - 8);
    }
    left -= count;
  }
  host::CloseFile(handle);
  if (found == Records::Held && digest.Value() != c.records_digest) found = Records::Other;
  return found;
}

// Why a FILE found is not used, or nothing when it is.
std::optional<std::string> Mismatch(const std::string& image, const JobFiles& files,
                                    const SystemNames& names, Digest& records) {
  const std::optional<Contents> found = ReadImage(image);
  if (!found) return "it is damaged";
  const Contents& mine = this_run.contents;
  const auto other = [](std::string_view what) {
    return "it was made for another " + std::string(what);
  };
  if (found->parameter_file != mine.parameter_file) return other(files.parameter_file);
  if (found->step_file != mine.step_file) return other(files.step_file);
  if (found->record_length != mine.record_length) return other("record length");
  switch (CheckRecords(names.result_file, *found, files.record_items, records)) {
    case Records::Fewer:
      return std::string(files.result_file) + " holds fewer than its " +
             std::to_string(found->records) + " records";
    case Records::Other:
      return std::string(files.result_file) + " does not begin with its " +
             std::to_string(found->records) + " records";
    case Records::Unreadable:
      return std::string(files.result_file) + " cannot be read";
    case Records::Held:
      break;
  }
  this_run.contents = *found;
  return std::nullopt;
}

void SettleSetting(const JobFiles& files, std::string setting) {
  this_run.file = std::move(setting);
  this_run.temporary = TemporaryName(this_run.file);
  const SystemNames names{io::ResolveFileName(files.parameter_file),
                          io::ResolveFileName(files.step_file),
                          io::ResolveFileName(files.result_file)};
  CheckSetting(names);
  const std::optional<std::uint64_t> parameter_file = FileDigest(names.parameter_file);
  const std::optional<std::uint64_t> step_file = FileDigest(names.step_file);
  if (!parameter_file || !step_file) {
    WriteLine("checkpoint " + this_run.file +
              " not kept: " + std::string(parameter_file ? files.step_file : files.parameter_file) +
              " is not a regular file that can be read");
    return;
  }
  this_run.kept = true;
  this_run.contents.parameter_file = *parameter_file;
  this_run.contents.step_file = *step_file;
  this_run.contents.record_length = io::MaxRecordLength;
  if (!host::IsExisting(this_run.file)) return;
  const std::optional<std::string> image = ReadCheckpoint(this_run.file);
  Digest records;
  const std::optional<std::string> why = image ? Mismatch(*image, files, names, records)
                                               : std::optional<std::string>("it cannot be read");
  if (why) {
    WriteLine("checkpoint " + this_run.file + " not used: " + *why +
              "; starting at the first record");
    return;
  }
  this_run.records = records;
  WriteLine("checkpoint " + this_run.file + ": continuing at record " +
            std::to_string(this_run.contents.records + 1));
}

}  // namespace

void Settle(const JobFiles& files) {
  std::optional<std::string> setting = host::SettingValue(kVariable);
  if (!setting) return;
  try {
    SettleSetting(files, std::move(*setting));
  } catch (const std::bad_alloc&) {
    // The run goes on as without the setting.
    this_run = RunCheckpoint{};
    static const char kLine[] = "plaven: checkpoint not kept: no memory for it\n";
    host::WriteFile(host::kStandardError, kLine, sizeof kLine - 1);
  }
}

}  // namespace checkpoint
