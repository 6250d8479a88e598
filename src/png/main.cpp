// plaven-png: the picture of a result file of plaven.
#include <cstdio>
#include <string>
#include <vector>

#include <cerrno>
#include <cstring>

#include "host/host.h"
#include "png/convert.h"
#include "png/failure.h"
#include "png/options.h"

namespace {

constexpr int kStatusDone = 0;
constexpr int kStatusFailed = 1;
constexpr int kStatusUsage = 2;

// Done only when what went to standard output reached it.
int DoneIfWritten() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return kStatusDone;
  std::fprintf(stderr, "plaven-png: standard output: %s\n", std::strerror(errno));
  return kStatusFailed;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace png_tool;
  // A picture that cannot be written whole fails as a write, not by a
  // signal; and no file may take the place of a closed standard stream.
  host::IgnoreWriteSignals();
  host::FillClosedStandardStreams();
  try {
    const Options options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help) {
      std::fputs(UsageText().c_str(), stdout);
      return DoneIfWritten();
    }
    if (options.version) {
      std::printf("plaven-png %s\n", PLAVEN_VERSION);
      return DoneIfWritten();
    }
    const Conversion conversion = Convert(options);
    std::printf("%s\n", SummaryLine(options, conversion).c_str());
    return DoneIfWritten();
  } catch (const UsageFailure& failure) {
    std::fprintf(stderr, "plaven-png: %s\n", failure.what());
    return kStatusUsage;
  } catch (const Failure& failure) {
    std::fprintf(stderr, "plaven-png: %s\n", failure.what());
    return kStatusFailed;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "plaven-png: %s\n", failure.what());
    return kStatusFailed;
  }
}
