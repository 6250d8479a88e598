// The rank protocol: the messages between rank 0 and the workers.
//
// Rank 0 sends every worker the grid (kGrid) first. A worker's first
// message is kReady, carrying how many chunks it asks for at a time (0: it
// takes no part); kMore asks for that many more at a time (over a slow
// link); each kResult brings back one chunk and asks for one more.
// Rank 0 answers every request with kChunk or, once every record is
// written, with kStop. A worker whose every request has had its answer
// says so (kDone) and waits for the ranks to part.
#pragma once

#include <cstdint>

namespace ranks {

enum Tag : int { kGrid = 1, kReady = 2, kResult = 3, kChunk = 4, kStop = 5, kMore = 6,
                 kDone = 7 };

// A chunk handed to a worker (kChunk): the scan-order points [begin, end).
struct ChunkOrder {
  std::int64_t begin = 0;
  std::int64_t end = 0;
};

// A computed chunk on its way back (kResult): its first point and its MINR
// and MAXR candidates, followed by its values packed (value_packing.h).
struct ResultHeader {
  std::int64_t begin = 0;
  float minr = 0.0f;
  float maxr = 0.0f;
};

}  // namespace ranks
