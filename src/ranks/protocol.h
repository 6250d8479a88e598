// The rank protocol: the messages between rank 0 and the workers.
//
// A worker's first message, as soon as it has joined, is kReady, carrying
// how many chunks it asks for at a time (0: it takes no part); rank 0 waits
// for it while it joins, so that the connection stands before the scan.
// Rank 0 sends every worker the grid (kGrid) before any answer. kMore asks
// for that many more at a time (over a slow link); each kResult brings back
// one chunk and asks for one more.
// Rank 0 answers every request with kChunk or, once every chunk is handed
// out, with kStop. Just before the first stop, kYield (the chunk's first
// point) asks a worker to leave a chunk it holds but has not started to
// rank 0. A worker whose every request has had its answer and whose chunks
// are all sent back says so (kDone) and waits for the ranks to part; no
// message from rank 0 follows its last answer.
#pragma once

#include <cstdint>

namespace ranks {

enum Tag : int { kGrid = 1, kReady = 2, kResult = 3, kChunk = 4, kStop = 5, kMore = 6,
                 kDone = 7, kYield = 8 };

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
