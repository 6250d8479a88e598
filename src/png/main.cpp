// plaven-png: the picture of a result file of plaven.
#include <cstdio>
#include <string>
#include <vector>

#include "png/convert.h"
#include "png/failure.h"
#include "png/options.h"

namespace {

constexpr int kStatusDone = 0;
constexpr int kStatusFailed = 1;
constexpr int kStatusUsage = 2;

}  // namespace

int main(int argc, char** argv) {
  using namespace png_tool;
  try {
    const Options options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help) {
      std::fputs(UsageText().c_str(), stdout);
      return kStatusDone;
    }
    const Conversion conversion = Convert(options);
    std::printf("%s\n", SummaryLine(options, conversion).c_str());
    return kStatusDone;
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
