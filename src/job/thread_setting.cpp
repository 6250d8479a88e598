// The thread count of the scan: the variable PLAVEN_THREADS, or every CPU
// the process may run on.
//
// The setting is checked before the job's first statement, so that a value
// the job cannot use ends the run before any file is touched, with one line
// on standard error, rather than being passed over in silence.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"
#include "job/job.h"
#include "scan/scan.h"
#include "run/run.h"

namespace job {
namespace {

constexpr std::string_view kVariable = "PLAVEN_THREADS";
constexpr int kMostThreads = 1024;

std::optional<std::string> SettingText() { return host::SettingValue(kVariable); }

// A whole number from 1 to 1024, in decimal digits and nothing else.
std::optional<int> ParseThreadCount(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  int count = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    count = count * 10 + (c - '0');
  }
  if (count < 1 || count > kMostThreads) return std::nullopt;
  return count;
}

}  // namespace

int ThreadsFromEnvironment() {
  if (const std::optional<std::string> text = SettingText()) {
    if (const std::optional<int> count = ParseThreadCount(*text)) return *count;
  }
  return std::min(host::AllowedCpuCount(), kMostThreads);
}

void CheckThreadSetting() {
  const std::optional<std::string> text = SettingText();
  if (!text || ParseThreadCount(*text)) return;
  run::RefuseSetting(kVariable, *text,
                     "it must be a whole number from 1 to 1024, or unset for every CPU");
}

}  // namespace job
