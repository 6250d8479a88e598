// Whether a launcher started the process as one of several ranks, and as
// which, from what it puts in the environment.
#include <charconv>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "handover/handover.h"
#include "host/host.h"

namespace handover {
namespace {

// The first of the variables that holds a whole number, or nothing.
std::optional<long> AnnouncedNumber(std::initializer_list<std::string_view> names) {
  for (std::string_view wanted : names) {
    std::optional<long> number;
    host::ForEachEnvironmentEntry([&](std::string_view name, std::string_view value) {
      if (name != wanted) return false;
      long parsed = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
      if (error == std::errc() && end == value.data() + value.size() && !value.empty()) {
        number = parsed;
      }
      return true;
    });
    if (number) return number;
  }
  return std::nullopt;
}

}  // namespace

bool StartedAsRanks() {
  return AnnouncedNumber({"OMPI_COMM_WORLD_SIZE", "PMI_SIZE"}).value_or(0) > 1;
}

std::optional<long> AnnouncedRank() {
  return AnnouncedNumber({"OMPI_COMM_WORLD_RANK", "PMI_RANK"});
}

}  // namespace handover
