// A worker rank: it takes the grid from rank 0, asks for chunks, computes
// each with the job's threaded fast scan and sends its values back, until
// rank 0 answers with a stop. It reads no file and prints nothing.
#include <cstring>
#include <mpi.h>

#include "host/host.h"
#include "ranks/share.h"

namespace ranks {
namespace {

Grid ReceiveGrid() {
  MPI_Status status;
  MPI_Probe(0, kGrid, MPI_COMM_WORLD, &status);
  int count = 0;
  MPI_Get_count(&status, MPI_BYTE, &count);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(count));
  MPI_Recv(bytes.data(), count, MPI_BYTE, 0, kGrid, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  return UnpackGrid(bytes);
}

// A chunk's message on its way back: the header, then the values. Sent
// without waiting, so that the next chunk is computed meanwhile; the scan
// lets the transfer go on now and then.
class Reply {
 public:
  explicit Reply(std::int64_t largest_chunk)
      : bytes_(sizeof(ResultHeader) + static_cast<std::size_t>(largest_chunk) * sizeof(std::int16_t)) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() { Wait(); }

  std::int16_t* Values() {
    Wait();
    return reinterpret_cast<std::int16_t*>(bytes_.data() + sizeof(ResultHeader));
  }
  void Send(const ResultHeader& header, std::int64_t count) {
    std::memcpy(bytes_.data(), &header, sizeof header);
    const int size = static_cast<int>(sizeof header + static_cast<std::size_t>(count) * sizeof(std::int16_t));
    MPI_Isend(bytes_.data(), size, MPI_BYTE, 0, kResult, MPI_COMM_WORLD, &request_);
  }
  void LetProgress() {
    if (request_ == MPI_REQUEST_NULL) return;
    int done = 0;
    MPI_Test(&request_, &done, MPI_STATUS_IGNORE);
  }
  void Wait() {
    if (request_ != MPI_REQUEST_NULL) MPI_Wait(&request_, MPI_STATUS_IGNORE);
  }

 private:
  std::vector<unsigned char> bytes_;
  MPI_Request request_ = MPI_REQUEST_NULL;
};

}  // namespace

void RunWorker() {
  // The job's arithmetic, as start-up sets it on rank 0. A host without the
  // exact extended format takes no part: rank 0 and the others share its work.
  host::SetArithmeticControl();
  const Grid grid = ReceiveGrid();
  const std::int32_t asked = host::HasExtendedArithmetic() ? kChunksAsked : 0;
  MPI_Send(&asked, 1, MPI_INT32_T, 0, kReady, MPI_COMM_WORLD);
  const int threads = job::ThreadsFromEnvironment();
  Reply replies[2] = {Reply(grid.largest_chunk), Reply(grid.largest_chunk)};
  int next_reply = 0;
  std::int32_t unanswered = asked;
  while (unanswered > 0) {
    ChunkOrder order;
    MPI_Status status;
    MPI_Recv(&order, sizeof order, MPI_BYTE, 0, MPI_ANY_TAG, MPI_COMM_WORLD, &status);
    --unanswered;
    if (status.MPI_TAG != kChunk) continue;
    Reply& reply = replies[next_reply];
    Reply& other = replies[1 - next_reply];
    next_reply = 1 - next_reply;
    ResultHeader header;
    ComputeChunk(grid, order.begin, order.end, threads, reply.Values(), header,
                 [&other] { other.LetProgress(); });
    reply.Send(header, order.end - order.begin);
    ++unanswered;  // the result asks for the next chunk
  }
}

}  // namespace ranks
