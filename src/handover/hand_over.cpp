// Replacing the process with the rank program from the program's own
// directory, or one line on standard error and status 2 when that fails.
#include <cstring>
#include <string>

#include "handover/handover.h"
#include "host/host.h"
#include "run/run.h"

namespace handover {
namespace {

constexpr char kRankProgram[] = "plaven-ranks";

[[noreturn]] void EndWithoutRanks(const std::string& problem) {
  const std::string line = "plaven: started as one of several ranks, but " + problem +
                           "; a build with MPI installs it beside plaven\n";
  host::WriteFile(host::kStandardError, line.data(), line.size());
  host::ExitProcess(run::kStatusBadSetting);
}

}  // namespace

void HandOverToRankProgram(char** argv) {
  const std::string directory = host::ProgramDirectory();
  if (directory.empty()) {
    EndWithoutRanks("the directory of plaven, where the rank program is, is unknown");
  }
  const std::string program =
      directory + (directory.back() == '/' ? "" : "/") + kRankProgram;
  const int error = host::ReplaceProcess(program, argv);
  EndWithoutRanks("the rank program " + program + " cannot be run (" +
                  std::strerror(error) + ")");
}

}  // namespace handover
