// Chunk sizes, in records: a quarter of each rank's even share of the
// records still to hand out, from 32 to 2048 records. Large chunks while
// much is left keep the messages few; smaller ones towards the end let the
// ranks finish together, however deep the last region is.
#pragma once

#include <cstdint>

namespace ranks {

constexpr std::int64_t kFewestRecords = 32;
constexpr std::int64_t kMostRecords = 2048;
// The share of a rank's even share that one chunk takes, as its divisor.
constexpr std::int64_t kChunksPerShare = 4;

// The points of the next chunk when `left` points of the grid are still to
// hand out: whole records, or all that is left.
std::int64_t NextChunkPoints(std::int64_t left, int ranks);

}  // namespace ranks
