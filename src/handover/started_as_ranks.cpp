// Whether a launcher started the process as one of several ranks, from the
// world size it puts in the environment.
#include <cstdlib>
#include <initializer_list>

#include "handover/handover.h"

namespace handover {
namespace {

// The world size a launcher put in the environment, or 0.
long AnnouncedWorldSize() {
  for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMI_SIZE"}) {
    if (const char* text = std::getenv(name)) {
      char* end = nullptr;
      const long size = std::strtol(text, &end, 10);
      if (end != text && *end == '\0') return size;
    }
  }
  return 0;
}

}  // namespace

bool StartedAsRanks() { return AnnouncedWorldSize() > 1; }

}  // namespace handover
