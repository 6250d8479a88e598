// The result blocks: values gathered 32 at a time, one record per block,
// in PLAVEN.BIN on channel 11.
#include "job/job.h"
#include "job/statements.h"
#include "progress/progress.h"

namespace job {

BlockBuffer Blocks;

namespace {
constexpr io::Channel kResultChannel = 11;
}

void OpenResultFile() {
  OpenOrStop(83, run::PLAVEN, kResultChannel,
             {.file_name = "PLAVEN.BIN", .mode = "WRITE", .form = "UNFORMATTED"},
             "error opening outfile plaven.bin");
}

void PutValue(std::int16_t value) {
  Blocks.fill = static_cast<std::int16_t>(Blocks.fill + 1);
  Blocks.slots[Blocks.fill - 1] = value;
  if (Blocks.fill >= NV) {
    io::BeginRecordWrite(143, run::PLAVEN, kResultChannel);
    for (std::int16_t slot : Blocks.slots) io::PutInt16(slot);
    io::EndRecordWrite();
    progress::Advance();
    Blocks.fill = 0;
  }
}

void CloseResultFile() { io::CloseChannel(152, run::PLAVEN, kResultChannel); }

}  // namespace job
