// The rank protocol: the messages between rank 0 and the workers.
//
// A worker's first message, as soon as it has joined, is kReady, carrying
// how many chunks it asks for at a time (0: it takes no part); rank 0 waits
// for it while it joins, so that the connection stands before the scan.
// Rank 0 sends every worker the grid (kGrid) before any answer. kMore asks
// for that many more at a time (over a slow link); each kResult brings back
// one chunk and asks for one more, kResultOnly one chunk alone.
// Rank 0 answers a request with kChunk while there are chunks to hand out.
// Once every chunk is handed out, each worker gets kStop, which ends the
// hand-out: no request has an answer after it, and no message follows it.
// It carries the first points of the chunks the worker is to leave to rank
// 0 if it has not started them. A worker that has its stop and has sent
// back all the chunks it kept says so (kDone) and waits for the ranks to
// part.
#pragma once

#include <cstdint>

namespace ranks {

enum Tag : int { kGrid = 1, kReady = 2, kResult = 3, kChunk = 4, kStop = 5, kMore = 6,
                 kDone = 7, kResultOnly = 8 };

// The most requests a worker has out at a time.
constexpr int kMostAsked = 32;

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
