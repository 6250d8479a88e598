// A worker rank: it takes the grid from rank 0, asks for chunks, computes
// them in its slots with the job's threaded fast scan and sends their values
// back, until rank 0 has answered every request and the last results are
// sent. It reads no file and prints nothing.
#include <cstring>
#include <deque>
#include <mpi.h>

#include "host/host.h"
#include "ranks/chunk.h"
#include "ranks/roles.h"

namespace ranks {
namespace {

// The chunks a worker asks for at a time: one for each slot and one on its
// way.
constexpr std::int32_t kChunksAsked = kSlots + 1;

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
// without waiting; the buffer is free again once the send is complete.
class Reply {
 public:
  explicit Reply(std::int64_t largest_chunk)
      : bytes_(sizeof(ResultHeader) + static_cast<std::size_t>(largest_chunk) * sizeof(std::int16_t)) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() {
    if (request_ != MPI_REQUEST_NULL) MPI_Wait(&request_, MPI_STATUS_IGNORE);
  }

  std::int16_t* Values() { return reinterpret_cast<std::int16_t*>(bytes_.data() + sizeof(ResultHeader)); }
  void Send(const ResultHeader& header, std::int64_t count) {
    std::memcpy(bytes_.data(), &header, sizeof header);
    const int size = static_cast<int>(sizeof header + static_cast<std::size_t>(count) * sizeof(std::int16_t));
    MPI_Isend(bytes_.data(), size, MPI_BYTE, 0, kResult, MPI_COMM_WORLD, &request_);
  }
  // Lets the transfer go on; whether the buffer is free.
  bool Sent() {
    if (request_ == MPI_REQUEST_NULL) return true;
    int done = 0;
    MPI_Test(&request_, &done, MPI_STATUS_IGNORE);
    return done != 0;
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
  ChunkSlot slots[kSlots];
  Reply replies[kSlots] = {Reply(grid.largest_chunk), Reply(grid.largest_chunk)};
  std::deque<ChunkOrder> orders;  // chunks received, waiting for a slot
  std::int32_t unanswered = asked;
  for (;;) {
    bool moved = false;
    while (unanswered > 0) {
      int arrived = 0;
      MPI_Status status;
      MPI_Iprobe(0, MPI_ANY_TAG, MPI_COMM_WORLD, &arrived, &status);
      if (!arrived) break;
      ChunkOrder order;
      MPI_Recv(&order, sizeof order, MPI_BYTE, 0, status.MPI_TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      --unanswered;
      if (status.MPI_TAG == kChunk) orders.push_back(order);
      moved = true;
    }
    bool busy = false;
    for (int k = 0; k < kSlots; ++k) {
      if (!slots[k].Idle() && slots[k].Computed()) {
        const ResultHeader header = slots[k].Collect();
        replies[k].Send(header, slots[k].order().end - slots[k].order().begin);
        ++unanswered;  // the result asks for the next chunk
        moved = true;
      }
      const bool sent = replies[k].Sent();
      if (slots[k].Idle() && sent && !orders.empty()) {
        slots[k].Start(grid, orders.front(), threads, replies[k].Values());
        orders.pop_front();
        moved = true;
      }
      busy = busy || !slots[k].Idle() || !sent;
    }
    if (unanswered == 0 && orders.empty() && !busy) break;
    if (!moved) Rest();
  }
}

}  // namespace ranks
