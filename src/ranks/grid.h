// The grid of a job as rank 0 sends it to the workers (kGrid), and its
// packing into the message's bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "job/job.h"
#include "scan/scan.h"

namespace ranks {

// The scan request, the step table and the points of the largest chunk.
struct Grid {
  job::ScanRequest request;
  job::StepTable steps;
  std::int64_t largest_chunk = 0;
};

std::vector<unsigned char> PackGrid(const Grid& grid);
Grid UnpackGrid(const std::vector<unsigned char>& bytes);

}  // namespace ranks
