// A chunk's values packed for the way back to rank 0, without loss.
//
// Most pictures hold long runs of one value and small steps between
// neighbours, so the values go as runs: for each run of equal values, the
// step from the value before (from 0 at the start) and, when the run is
// longer than one value, its length, each in as few bytes as it needs. A
// chunk that does not get smaller that way (noise) goes as it is. The first
// byte says which of the two forms follows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ranks {

// The most bytes that `count` values take packed: the plain form and the
// byte that names it.
constexpr std::size_t MostPackedBytes(std::size_t count) {
  return 1 + count * sizeof(std::int16_t);
}

// Packs values[0 .. count) into `bytes`, which has room for
// MostPackedBytes(count); returns the bytes used.
std::size_t PackValues(const std::int16_t* values, std::size_t count, unsigned char* bytes);

// Unpacks exactly `count` values from bytes[0 .. size) into `values`;
// false, with `values` in any state, when the bytes are not a packing of
// `count` values.
bool UnpackValues(const unsigned char* bytes, std::size_t size, std::int16_t* values,
                  std::size_t count);

}  // namespace ranks
