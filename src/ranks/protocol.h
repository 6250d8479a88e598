// The rank protocol: the messages between rank 0 and the workers.
//
// A worker's first message, as soon as it has joined, is kReady, carrying
// how many chunks it asks for at a time (0: it takes no part); rank 0 waits
// for it while it joins, so that the connection stands before the scan. A
// worker that takes part then warms the connection (kWarm, bytes that mean
// nothing, which rank 0 drops), while rank 0 starts the job.
// Rank 0 sends every worker the grid (kGrid) before any answer. kMore asks
// for that many more at a time (over a slow link); each kResult brings back
// one chunk and asks for one more, kResultOnly one chunk alone.
// Rank 0 answers a request with kChunk while there are chunks to hand out
// to the workers. Once every chunk is handed out, or rank 0 keeps the rest
// for itself, each worker gets kStop, which ends the hand-out: no request
// has an answer after it, and no message follows it.
// It carries the first points of the chunks the worker is to leave to rank
// 0 if it has not started them. A worker that has its stop and has sent
// back all the chunks it kept says so (kDone) and waits for the ranks to
// part.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ranks {

enum Tag : int { kGrid = 1, kReady = 2, kResult = 3, kChunk = 4, kStop = 5, kMore = 6,
                 kDone = 7, kResultOnly = 8, kWarm = 9 };

// The warming: a new connection carries only some ten packets (15 KB) a
// round trip at first, and more only as data fills it, so over a slow link
// a worker's first results would queue for several round trips. The warming
// fills it in the two round trips before the first results are computed
// (rank 0's start-up, the grid's way out, the first chunks), about as much
// as it carries by then, so that the results find it open and do not queue
// behind the warming. Pieces of 16 KB go out at once, without the answer
// that a large message waits for.
constexpr int kWarmPieces = 2;
constexpr std::size_t kWarmPieceBytes = 16 * 1024;
constexpr std::size_t kWarmBytes = kWarmPieces * kWarmPieceBytes;

// The most requests a worker has out at a time.
constexpr int kMostAsked = 32;

// A chunk handed to a worker (kChunk): the scan-order points [begin, end).
struct ChunkOrder {
  std::int64_t begin = 0;
  std::int64_t end = 0;
};

// A computed chunk on its way back (kResult): its first point, its MINR
// and MAXR candidates, how long the worker held it (from its order's coming
// to the result's going: the rest of its round trip is the link's) and how
// long its slot took to compute it (the worker's pace), in nanoseconds;
// followed by its values packed (value_packing.h).
struct ResultHeader {
  std::int64_t begin = 0;
  float minr = 0.0f;
  float maxr = 0.0f;
  std::int64_t held_ns = 0;
  std::int64_t computed_ns = 0;
};

}  // namespace ranks
