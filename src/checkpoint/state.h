// The checkpoint of this run, as the settling leaves it for the keeper.
#pragma once

#include <string>

#include "checkpoint/image.h"

namespace checkpoint {

struct RunCheckpoint {
  bool kept = false;
  std::string file;       // FILE, as the setting names it
  std::string temporary;  // FILE.tmp, written and then renamed to FILE
  Contents contents;      // the inputs' part filled in; the rest as continued
  Digest records;         // the digest of the records so far
};
extern RunCheckpoint this_run;

// The name of the temporary file beside `file`.
std::string TemporaryName(const std::string& file);

}  // namespace checkpoint
