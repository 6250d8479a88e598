// The benchmark's fixed workloads, shared by its programs.
#pragma once

#include <cstdint>
#include <string>

#include "job/job.h"
#include "scan/scan.h"

namespace bench {

struct Workload {
  std::string name;
  std::int32_t nx, ny, max;
  float rmax, xmin, xmax, ymin, ymax;
};

// The whole set at the example's size, and a deep case: a rectangle inside
// the main cardioid, where every point stays bounded for all 32767 passes.
inline const Workload kWholeSet{"whole set 640x480, MAX 1000", 640, 480, 1000,
                                4.0f, -2.0f, 0.5f, -1.25f, 1.25f};
inline const Workload kDeep{"cardioid 128x96, MAX 32767", 128, 96, 32767,
                            4.0f, -0.5f, 0.15f, -0.35f, 0.35f};
// The deep case sixteen times as large, for the scaling over threads: long
// enough (about half a second on 15 threads) that starting the workers does
// not weigh in. The literal scan would take over a minute here, so it is
// compared only on the two workloads above.
inline const Workload kDeepLarge{"cardioid 512x384, MAX 32767", 512, 384, 32767,
                                 4.0f, -0.5f, 0.15f, -0.35f, 0.35f};

// The whole job's workloads: a large shallow picture of the whole set, a
// boundary region of mixed depth, and the deep cardioid.
inline const Workload kWholeSetLarge{"whole set 4096x4096, MAX 50", 4096, 4096, 50,
                                     4.0f, -2.0f, 0.5f, -1.25f, 1.25f};
inline const Workload kBoundary{"boundary region 1024x1024, MAX 2000", 1024, 1024, 2000,
                                4.0f, -0.8f, -0.4f, 0.4f, 0.8f};

// The one-core workloads paired with the plain loop of the yardstick: the
// deep cardioid, a close-up of the boundary (mixed depth, many closer
// looks) and the shallow whole set, where the cost per point shows.
inline const Workload kBoundaryCloseUp{"boundary close-up 1024x1024, MAX 2000", 1024, 1024, 2000,
                                       4.0f, -0.75f, -0.7421875f, 0.1015625f, 0.109375f};

inline job::ScanRequest RequestFor(const Workload& w) {
  job::ScanRequest r;
  r.nx = w.nx;
  r.ny = w.ny;
  r.passes = job::PassCount(w.max);
  r.rmax = w.rmax;
  r.xmin = w.xmin;
  r.ymin = w.ymin;
  r.dx = job::GridSpacing(w.xmin, w.xmax, w.nx);
  r.dy = job::GridSpacing(w.ymin, w.ymax, w.ny);
  return r;
}

}  // namespace bench
