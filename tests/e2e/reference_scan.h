// An independent evaluation of the grid, written out sub-step by sub-step
// in the 80-bit extended format, to check the job's result file value by
// value.
#pragma once

#include <cstdint>
#include <vector>

namespace reference {

struct Grid {
  std::int32_t nx, ny, max;
  float rmax, xmin, xmax, ymin, ymax;
  std::vector<float> thresholds;  // NST = thresholds.size()
};

// Values stand row by row, nx to a row: a positive pass count where the point escaped, a negated
// threshold number where it did not.
struct Result {
  std::vector<std::int16_t> values;
  float minr, maxr;
};

inline Result Evaluate(const Grid& g) {
  typedef long double X;  // 64-bit significand on this host
  Result out;
  const std::int32_t nst = static_cast<std::int32_t>(g.thresholds.size());
  // Each volatile float forces a rounding to 32 bits at the store, so no extra precision is
  // carried into the next step.
  volatile float dx = (float)(((X)g.xmax - (X)g.xmin) / (X)(g.nx - 1));
  volatile float dy = (float)(((X)g.ymax - (X)g.ymin) / (X)(g.ny - 1));
  out.maxr = 0.0f;
  out.minr = g.rmax;
  // MAX is cut to its low 16 bits and read as signed: 100000 becomes -31072, and then no pass runs
  // at all.
  std::int16_t p16 = (std::int16_t)(std::uint16_t)g.max;
  volatile float r = 0.0f;
  for (std::int32_t i = 0; i < g.ny; i++) {
    volatile float y = (float)((X)i * (X)dy + (X)g.ymin);
    for (std::int32_t j = 0; j < g.nx; j++) {
      volatile float zy = y, cy = y;
      volatile float zx = (float)((X)j * (X)dx + (X)g.xmin);
      volatile float cx = zx;
      std::int16_t iter = 1;
      bool escaped = false;
      for (std::int32_t pass = 0; pass < p16; pass++) {
        X x2e = (X)zx * (X)zx;                   // a
        volatile float x2 = (float)x2e;
        X y2e = (X)zy * (X)zy;                   // b
        X t = (X)zx * 2;                         // c
        t = t * (X)zy;
        t = t + (X)cy;
        volatile float nzy = (float)t;
        X u = x2e - y2e;                         // d
        u = u + (X)cx;
        volatile float nzx = (float)u;
        // The sum mixes the rounded x2 with the unrounded y2e, and the escape test uses it before
        // it is rounded into r.
        X rt = y2e + (X)x2;                      // e
        r = (float)rt;
        if (rt > (X)g.rmax) {                    // f
          escaped = true;
          break;
        }
        iter++;                                  // g
        zx = nzx;
        zy = nzy;
      }
      if (escaped) {
        out.values.push_back(iter);
        continue;
      }
      float rr = r;
      if (rr > out.maxr) out.maxr = rr;
      if (rr < out.minr) out.minr = rr;
      // The last threshold is never compared; k stays nst when no earlier one lies below rr. With
      // 2.0, 1.0, 0.5, an rr of 1.5 gives 2 and 0.3 gives 3, stored as -2 and -3.
      std::int32_t k = nst;
      for (std::int32_t t = 1; t <= nst - 1; t++) {
        if (rr > g.thresholds[t - 1]) {
          k = t;
          break;
        }
      }
      out.values.push_back((std::int16_t)(std::uint16_t)(0u - (std::uint32_t)k));
    }
  }
  return out;
}

}  // namespace reference
