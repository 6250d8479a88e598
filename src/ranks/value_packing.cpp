// The values of a chunk packed as runs, or as they are.
//
// The runs form: for each run, a number that holds the step from the value
// before, zig-zagged (0, -1, 1, -2, ... as 0, 1, 2, 3, ...) and doubled,
// plus 1 when the run is longer than one value; then, for a longer run, its
// length less two. Each number goes in groups of seven bits, the lowest
// first, the top bit of a byte set while another byte follows.
#include <algorithm>
#include <cstring>

#include "ranks/value_packing.h"

namespace ranks {
namespace {

enum Form : unsigned char { kPlain = 0, kRuns = 1 };

constexpr int kGroupBits = 7;
constexpr unsigned kMoreFollows = 0x80;
constexpr unsigned kGroupMask = kMoreFollows - 1;
// Numbers of up to nine groups (63 bits): no run is that long.
constexpr int kMostGroups = 9;

// The largest step between two 16-bit values, and the largest run code it
// makes: zig-zagged 2 * 65535, doubled, plus 1 (18 bits: three groups).
constexpr std::int32_t kLargestStep = 65535;
constexpr std::uint64_t kLargestRunCode = 2 * (2 * std::uint64_t{kLargestStep}) + 1;
std::size_t NumberBytes(std::uint64_t number) {
  std::size_t bytes = 1;
  for (; number >= kMoreFollows; number >>= kGroupBits) ++bytes;
  return bytes;
}

unsigned char* PutNumber(std::uint64_t number, unsigned char* at) {
  while (number >= kMoreFollows) {
    *at++ = static_cast<unsigned char>((number & kGroupMask) | kMoreFollows);
    number >>= kGroupBits;
  }
  *at++ = static_cast<unsigned char>(number);
  return at;
}

// The number at `at`, and the byte after it; nullptr when the bytes end
// inside it or it is longer than kMostGroups groups.
const unsigned char* TakeNumber(const unsigned char* at, const unsigned char* end,
                                std::uint64_t& number) {
  number = 0;
  for (int group = 0; group < kMostGroups; ++group) {
    if (at == end) return nullptr;
    const unsigned byte = *at++;
    number |= std::uint64_t{byte & kGroupMask} << (group * kGroupBits);
    if ((byte & kMoreFollows) == 0) return at;
  }
  return nullptr;
}

std::uint64_t ZigZag(std::int32_t step) {
  return step >= 0 ? 2 * static_cast<std::uint64_t>(step)
                   : 2 * static_cast<std::uint64_t>(-std::int64_t{step}) - 1;
}

std::int32_t UnZigZag(std::uint64_t zig) {
  const auto half = static_cast<std::int32_t>(zig >> 1);
  return (zig & 1) != 0 ? -half - 1 : half;
}

std::size_t PackPlain(const std::int16_t* values, std::size_t count, unsigned char* bytes) {
  bytes[0] = kPlain;
  if (count > 0) std::memcpy(bytes + 1, values, count * sizeof(std::int16_t));
  return MostPackedBytes(count);
}

}  // namespace

std::size_t PackValues(const std::int16_t* values, std::size_t count, unsigned char* bytes) {
  const std::size_t most = MostPackedBytes(count);
  unsigned char* at = bytes;
  *at++ = kRuns;
  std::int32_t before = 0;
  for (std::size_t k = 0; k < count;) {
    const std::int16_t value = values[k];
    std::size_t run = 1;
    while (k + run < count && values[k + run] == value) ++run;
    const std::uint64_t longer = run > 1 ? 1 : 0;
    const std::uint64_t code = 2 * ZigZag(value - before) + longer;
    // Runs that would take more than the plain form give way to it.
    const std::size_t used = static_cast<std::size_t>(at - bytes);
    if (used + NumberBytes(code) + (longer != 0 ? NumberBytes(run - 2) : 0) > most) {
      return PackPlain(values, count, bytes);
    }
    at = PutNumber(code, at);
    if (longer != 0) at = PutNumber(run - 2, at);
    before = value;
    k += run;
  }
  return static_cast<std::size_t>(at - bytes);
}

bool UnpackValues(const unsigned char* bytes, std::size_t size, std::int16_t* values,
                  std::size_t count) {
  if (size == 0) return false;
  const unsigned char* at = bytes + 1;
  const unsigned char* const end = bytes + size;
  if (bytes[0] == kPlain) {
    if (size != MostPackedBytes(count)) return false;
    if (count > 0) std::memcpy(values, at, count * sizeof(std::int16_t));
    return true;
  }
  if (bytes[0] != kRuns) return false;
  std::int32_t before = 0;
  std::size_t filled = 0;
  while (filled < count) {
    std::uint64_t code = 0;
    at = TakeNumber(at, end, code);
    if (at == nullptr || code > kLargestRunCode) return false;
    const std::int32_t value = before + UnZigZag(code >> 1);
    if (value < INT16_MIN || value > INT16_MAX) return false;
    std::uint64_t run = 1;
    if ((code & 1) != 0) {
      at = TakeNumber(at, end, run);
      if (at == nullptr || run > count - filled - 1) return false;
      run += 2;
    }
    if (run > count - filled) return false;
    std::fill_n(values + filled, run, static_cast<std::int16_t>(value));
    filled += run;
    before = value;
  }
  return at == end;
}

}  // namespace ranks
