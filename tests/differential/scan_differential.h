// The differential check of the fast scan against the literal one: random
// requests chosen to stress the lanes' decisions, single passes built to
// land beside a rounding boundary of the 32-bit reals or beside RMAX, and
// the comparisons. Shared by the unit tests (a short run) and the long run.
#pragma once

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "scan/scan.h"
#include "scan/scan_internal.h"

namespace differential {

using Random = std::mt19937_64;

inline double Uniform(Random& rng, double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(rng);
}
inline int Integer(Random& rng, int lo, int hi) {
  return std::uniform_int_distribution<int>(lo, hi)(rng);
}
template <typename T, std::size_t N>
T Pick(Random& rng, const T (&choices)[N]) {
  return choices[static_cast<std::size_t>(Integer(rng, 0, static_cast<int>(N) - 1))];
}

inline bool SameReal(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kMax = std::numeric_limits<float>::max();

// The escape thresholds the requests use: the usual 4 most of the time, and
// every edge of the escape test.
inline float RandomRmax(Random& rng) {
  static const float kChoices[] = {0.0f,  -1.0f, 0x1p-149f, 1e-40f,    1e-20f,       1e-3f,
                                   0.25f, 2.0f,  16.0f,     1e10f,     1e30f,        0x1p100f,
                                   0x1.000002p100f, kMax,   kInf,      kNaN};
  return Integer(rng, 0, 2) == 0 ? Pick(rng, kChoices) : 4.0f;
}

// The pass count: mostly moderate, with the edges of the 16-bit count.
inline std::int32_t RandomPasses(Random& rng) {
  static const std::int32_t kMaxValues[] = {1, 2, 3, 65537, 40000, 32767, 32768, 0, -5, 1000};
  if (Integer(rng, 0, 4) == 0) return job::PassCount(Pick(rng, kMaxValues));
  return Integer(rng, 1, Pick(rng, {8, 60, 300, 2000}));
}

inline float LogUniform(Random& rng, double lo_exp10, double hi_exp10) {
  return static_cast<float>(std::pow(10.0, Uniform(rng, lo_exp10, hi_exp10)));
}

// A point of the boundary of the main cardioid or of the disc of period 2.
inline void BoundaryPoint(Random& rng, double& x, double& y) {
  const double t = Uniform(rng, 0.0, 2.0 * M_PI);
  if (Integer(rng, 0, 3) == 0) {
    x = -1.0 + 0.25 * std::cos(t);
    y = 0.25 * std::sin(t);
  } else {
    x = 0.5 * std::cos(t) - 0.25 * std::cos(2.0 * t);
    y = 0.5 * std::sin(t) - 0.25 * std::sin(2.0 * t);
  }
}

// A random request of one of the stress families, with at most about
// `pass_budget` passes over all its points.
inline job::ScanRequest RandomRequest(Random& rng, std::uint64_t pass_budget) {
  job::ScanRequest r;
  r.passes = RandomPasses(rng);
  r.rmax = RandomRmax(rng);
  r.r_before = Pick(rng, {0.0f, 1.5f, kNaN, 3e38f});
  std::int32_t nx = Integer(rng, 1, 40);
  std::int32_t ny = Integer(rng, 1, 40);
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  switch (Integer(rng, 0, 7)) {
    case 0: {  // small rectangles on the boundary of the set
      double cx, cy;
      BoundaryPoint(rng, cx, cy);
      const double h = std::pow(10.0, -Uniform(rng, 1.0, 7.5));
      x0 = cx - h, x1 = cx + h, y0 = cy - h, y1 = cy + h;
      break;
    }
    case 1:  // the whole set, either way round
      x0 = Uniform(rng, -2.5, 0.0), x1 = Uniform(rng, -0.5, 1.0);
      y0 = Uniform(rng, -1.5, 0.0), y1 = Uniform(rng, 0.0, 1.5);
      if (Integer(rng, 0, 3) == 0) std::swap(x0, x1);
      break;
    case 2: {  // tiny magnitudes, down into the subnormal range
      const double s = LogUniform(rng, -45.5, -15.0);
      x0 = -s * Uniform(rng, 0, 1), x1 = s * Uniform(rng, 0, 1);
      y0 = -s * Uniform(rng, 0, 1), y1 = s * Uniform(rng, 0, 1);
      break;
    }
    case 3: {  // huge magnitudes, into the overflow range
      const double s = LogUniform(rng, 10.0, 38.5);
      x0 = -s, x1 = s * Uniform(rng, 0, 1), y0 = -s * Uniform(rng, 0, 1), y1 = s;
      break;
    }
    case 4: {  // spacings of few bits: exact sums, c = -2, -1, 0
      const int k = Integer(rng, 0, 4);
      nx = (1 << k) * Integer(rng, 1, 4) + 1;
      ny = Integer(rng, 0, 2) == 0 ? 1 + (1 << k) : 2;
      x0 = -2.0, x1 = Pick(rng, {0.0, 2.0, 0.5}), y0 = Pick(rng, {0.0, -1.0}), y1 = 1.0;
      if (ny == 2) y1 = y0;
      break;
    }
    case 5:  // one column or one row (a not-a-number one), equal ends
      x0 = Uniform(rng, -2, 1), x1 = Integer(rng, 0, 1) ? x0 : Uniform(rng, -2, 1);
      y0 = Uniform(rng, -1, 1), y1 = Integer(rng, 0, 1) ? y0 : Uniform(rng, -1, 1);
      if (Integer(rng, 0, 1)) nx = 1; else ny = 1;
      break;
    case 6: {  // anywhere on a logarithmic scale
      auto any = [&] { return (Integer(rng, 0, 1) ? 1 : -1) * LogUniform(rng, -40.0, 38.0); };
      x0 = any(), x1 = any(), y0 = any(), y1 = any();
      break;
    }
    default:  // near the real axis, symmetric
      x0 = Uniform(rng, -2.1, -0.5), x1 = Uniform(rng, -0.5, 0.5);
      y1 = std::pow(10.0, -Uniform(rng, 0.0, 8.0)), y0 = -y1;
      break;
  }
  if (r.passes >= 1) {
    while (static_cast<std::uint64_t>(nx) * static_cast<std::uint64_t>(ny) *
               static_cast<std::uint64_t>(r.passes) > pass_budget && nx * ny > 1) {
      if (nx >= ny) nx = (nx + 1) / 2; else ny = (ny + 1) / 2;
    }
  }
  r.nx = nx;
  r.ny = ny;
  r.xmin = static_cast<float>(x0);
  r.ymin = static_cast<float>(y0);
  r.dx = job::GridSpacing(r.xmin, static_cast<float>(x1), nx);
  r.dy = job::GridSpacing(r.ymin, static_cast<float>(y1), ny);
  return r;
}

inline std::string Describe(const job::ScanRequest& r) {
  std::ostringstream text;
  text.precision(9);
  text << "nx " << r.nx << " ny " << r.ny << " P " << r.passes << " rmax " << r.rmax
       << " xmin " << r.xmin << " ymin " << r.ymin << " dx " << r.dx << " dy " << r.dy
       << " r_before " << r.r_before;
  return text.str();
}

// A scan's outcomes, and what the sink saw of their delivery.
struct Collected {
  std::vector<job::PointOutcome> outcomes;
  bool batches_whole = true;        // NV at a time, only the last one shorter
  bool on_calling_thread = true;
  job::ScanStats stats;
  std::uint64_t slot_waits = 0;     // a worker found its band's slot taken
};

inline job::OutcomeSink CollectInto(Collected& c) {
  return [&c, caller = std::this_thread::get_id()](const job::PointOutcome* o, std::size_t n) {
    if (!c.outcomes.empty() && c.outcomes.size() % job::NV != 0) c.batches_whole = false;
    if (n == 0 || n > static_cast<std::size_t>(job::NV)) c.batches_whole = false;
    if (std::this_thread::get_id() != caller) c.on_calling_thread = false;
    c.outcomes.insert(c.outcomes.end(), o, o + n);
  };
}

inline Collected ScanLiteral(const job::ScanRequest& r) {
  Collected c;
  job::ScanLiteral(r, CollectInto(c));
  return c;
}

inline Collected ScanFast(const job::ScanRequest& r, const job::ScanOptions& options) {
  Collected c;
  c.stats = job::ScanFast(r, options, CollectInto(c));
  return c;
}

// Whether a scan on more than one thread has workers: on one CPU it runs
// on the calling thread alone.
inline bool ScansHaveWorkers() { return host::AllowedCpuCount() >= 2; }

// Holds the calling thread until a worker of the scan has waited for its
// slot, looked at every 50 microseconds; should none ever wait, it gives up
// after 20 seconds, so that the check fails instead of hanging.
inline void WaitForASlotWait(const std::atomic<std::uint64_t>& waits) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waits.load() == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

// The fast scan with a sink that holds the first record handed on until
// the workers have filled the window and one of them waits for its slot
// (where the scan has workers); the waits counted.
inline Collected ScanHoldingTheWindow(const job::ScanRequest& r, job::ScanOptions options) {
  Collected c;
  std::atomic<std::uint64_t> waits{0};
  options.slot_waits = &waits;
  bool hold = options.threads > 1 && ScansHaveWorkers();
  const job::OutcomeSink collect = CollectInto(c);
  c.stats = job::ScanFast(r, options, [&](const job::PointOutcome* o, std::size_t n) {
    if (hold) WaitForASlotWait(waits);
    hold = false;
    collect(o, n);
  });
  c.slot_waits = waits.load();
  return c;
}

// The job's values and summary from outcomes, as the result blocks get them.
struct Summary {
  std::vector<std::int16_t> values;
  float minr, maxr;
};

inline const job::StepTable kSteps{16, {3.0f, 2.0f, 1.5f, 1.0f, 0.75f, 0.5f, 0.35f, 0.25f,
                                        0.18f, 0.12f, 0.08f, 0.05f, 0.03f, 0.02f, 0.01f, 0.005f}};

inline Summary Summarise(const job::ScanRequest& r, const std::vector<job::PointOutcome>& outcomes,
                         const job::StepTable& steps = kSteps) {
  Summary out;
  out.values.resize(outcomes.size());
  float minr, maxr;
  job::FinishValues(outcomes.data(), outcomes.size(), steps, out.values.data(), minr, maxr);
  out.minr = minr < r.rmax ? minr : r.rmax;
  out.maxr = maxr > 0.0f ? maxr : 0.0f;
  return out;
}

// The values and summary as the fast scan finishes them on its threads,
// folded in scan order as the job folds them; and how they arrived.
struct FinishedValues {
  Summary summary;
  bool in_records = true;  // stretches of whole records, only the last one shorter
  bool on_calling_thread = true;
};

inline FinishedValues ScanFastValues(const job::ScanRequest& r, const job::ScanOptions& options,
                                     const job::StepTable& steps = kSteps) {
  FinishedValues f;
  float minr = r.rmax, maxr = 0.0f;
  const auto caller = std::this_thread::get_id();
  job::ScanValues(r, 0, job::PointCount(r), steps, options, [&](const job::ValueStretch& s) {
    if (std::this_thread::get_id() != caller) f.on_calling_thread = false;
    if (s.count == 0) return;
    if (f.summary.values.size() % job::NV != 0) f.in_records = false;
    f.summary.values.insert(f.summary.values.end(), s.values, s.values + s.count);
    if (s.maxr > maxr) maxr = s.maxr;
    if (s.minr < minr) minr = s.minr;
  });
  f.summary.minr = minr;
  f.summary.maxr = maxr;
  return f;
}

// "" when the fast scan's outcomes are those of the literal scan; else the
// first difference.
inline std::string Difference(const job::ScanRequest& r, const Collected& literal,
                              const Collected& fast) {
  std::ostringstream text;
  if (!fast.batches_whole || !fast.on_calling_thread) return "outcomes not delivered in records on the calling thread";
  if (fast.outcomes.size() != literal.outcomes.size()) {
    text << fast.outcomes.size() << " outcomes, want " << literal.outcomes.size();
    return text.str();
  }
  for (std::size_t k = 0; k < literal.outcomes.size(); ++k) {
    const job::PointOutcome& want = literal.outcomes[k];
    const job::PointOutcome& got = fast.outcomes[k];
    if (got.pass != want.pass || !SameReal(got.r, want.r)) {
      const job::GridPoint c = job::PointAt(r, static_cast<std::int64_t>(k));
      text.precision(9);
      text << "point " << k << " (c = " << c.cx << ", " << c.cy << "): pass " << got.pass
           << " R " << got.r << ", want pass " << want.pass << " R " << want.r;
      return text.str();
    }
  }
  const Summary want = Summarise(r, literal.outcomes);
  const Summary got = Summarise(r, fast.outcomes);
  if (got.values != want.values || !SameReal(got.minr, want.minr) ||
      !SameReal(got.maxr, want.maxr)) {
    return "values or MINR, MAXR differ";
  }
  std::uint64_t passes = 0;
  for (const job::PointOutcome& o : literal.outcomes) {
    passes += static_cast<std::uint64_t>(o.pass != 0 ? o.pass : std::max(r.passes, 0));
  }
  if (r.passes >= 1 && fast.stats.passes != passes) return "pass count differs";
  return "";
}

// -- Single passes beside a boundary ----------------------------------------

struct PassState {
  float zx, zy, cx, cy, rmax;
};

inline float Scale(float v, int e) { return std::ldexp(v, e); }

// A 32-bit real whose square, or whose product with another, is a
// midpoint between two 32-bit reals: an odd 12-13 bit integer.
inline float OddFactor(Random& rng, int lo, int hi) {
  return static_cast<float>(2 * Integer(rng, lo / 2, hi / 2) + 1);
}

// A pass whose sum in sub-step c, d or e lands on, or within a few units of
// the 53rd bit beside, a midpoint of the 32-bit reals, or beside RMAX, or in
// the subnormal or overflow range, or whose ZX sum cancels all but a sliver
// of d1; and random specials.
inline PassState AdversarialPass(Random& rng) {
  const int e = Integer(rng, -60, 60);
  const int k = Integer(rng, 20, 70);  // the perturbation's distance, in bits
  const float sign = Integer(rng, 0, 1) ? 1.0f : -1.0f;
  PassState s{0, 0, 0, 0, 4.0f};
  switch (Integer(rng, 0, 7)) {
    case 0: {  // c: 2 ZX ZY a midpoint, CY a small push
      const float a = OddFactor(rng, 4096, 8191), b = OddFactor(rng, 4096, 8191);
      if (static_cast<double>(a) * b >= 0x1p25) return AdversarialPass(rng);
      s.zx = Scale(a, e - 13);
      s.zy = sign * Scale(b, -e - 13);
      s.cy = static_cast<float>(2.0 * s.zx * s.zy * std::ldexp(Uniform(rng, 0.5, 1.0), -k)) *
             (Integer(rng, 0, 1) ? 1.0f : -1.0f);
      s.cx = Uniform(rng, 0, 1) < 0.5 ? 0.0f : static_cast<float>(Uniform(rng, -1, 1));
      s.rmax = kInf;
      break;
    }
    case 1: {  // d, second rounding: ZX^2 a midpoint, CX a small push
      const float a = OddFactor(rng, 4096, 5792);
      s.zx = sign * Scale(a, e - 12);
      s.zy = Integer(rng, 0, 1) ? 0.0f : Scale(1.0f, e - 40 - Integer(rng, 0, 20));
      s.cx = static_cast<float>(static_cast<double>(s.zx) * s.zx *
                                std::ldexp(Uniform(rng, 0.5, 1.0), -k)) *
             (Integer(rng, 0, 1) ? 1.0f : -1.0f);
      s.cy = static_cast<float>(Uniform(rng, -1, 1));
      s.rmax = kInf;
      break;
    }
    case 2: {  // d, first rounding: ZX^2 a midpoint, ZY^2 a small push
      const float a = OddFactor(rng, 4096, 5792);
      s.zx = Scale(a, e - 12);
      s.zy = static_cast<float>(s.zx * std::ldexp(Uniform(rng, 0.5, 1.0), -k / 2));
      s.cx = Integer(rng, 0, 1) ? 0.0f : static_cast<float>(s.zx * s.zx * std::ldexp(1.0, -60));
      s.rmax = kInf;
      break;
    }
    case 3: {  // e: X2 exactly RMAX, Y2e a small push either side of 2^-64
      s.zx = static_cast<float>(Uniform(rng, 0.5, 4.0)) * sign;
      s.rmax = static_cast<float>(static_cast<double>(s.zx) * s.zx);
      s.zy = Integer(rng, 0, 3) == 0
                 ? 0.0f
                 : static_cast<float>(std::sqrt(s.rmax * std::ldexp(1.0, -k)));
      if (Integer(rng, 0, 1)) s.rmax = std::nextafter(s.rmax, 0.0f);
      s.cx = static_cast<float>(Uniform(rng, -2, 2));
      s.cy = static_cast<float>(Uniform(rng, -2, 2));
      break;
    }
    case 4: {  // the subnormal range of the 32-bit reals
      s.zx = static_cast<float>(Uniform(rng, -1, 1) * std::ldexp(1.0, Integer(rng, -80, -60)));
      s.zy = static_cast<float>(Uniform(rng, -1, 1) * std::ldexp(1.0, Integer(rng, -80, -60)));
      s.cx = static_cast<float>(Uniform(rng, -1, 1) * std::ldexp(1.0, Integer(rng, -149, -120)));
      s.cy = static_cast<float>(Uniform(rng, -1, 1) * std::ldexp(1.0, Integer(rng, -149, -120)));
      s.rmax = Pick(rng, {0.0f, 0x1p-149f, 0x1p-140f, 1e-40f, 4.0f});
      break;
    }
    case 5: {  // the overflow boundary of the 32-bit reals
      const double edge = std::sqrt(0x1p128 * (1.0 - 0x1p-25));
      s.zx = static_cast<float>(edge * (1.0 + std::ldexp(Uniform(rng, -1, 1), -Integer(rng, 20, 26))));
      s.zy = Integer(rng, 0, 1) ? 0.0f : static_cast<float>(Uniform(rng, -1, 1) * 1e10);
      s.cx = Integer(rng, 0, 1) ? 0.0f : -s.zx;
      s.cy = static_cast<float>(Uniform(rng, -1e30, 1e30));
      s.rmax = Pick(rng, {kMax, kInf, 4.0f});
      break;
    }
    case 7: {  // d cancelled to far less than a 32-bit ulp of d1, in a normal band's range:
               // ZY^2 a small part of ZX^2 so that d1 rounds, CX the 32-bit real nearest -d1
      s.zx = sign * Scale(static_cast<float>(Uniform(rng, 1.0, 2.0)), Integer(rng, -10, 10));
      s.zy = static_cast<float>(s.zx * std::ldexp(Uniform(rng, 1.0, 2.0), -Integer(rng, 12, 20)));
      s.cx = -static_cast<float>(static_cast<double>(s.zx) * s.zx - static_cast<double>(s.zy) * s.zy);
      s.cy = static_cast<float>(Uniform(rng, 0.5, 1.0)) * (Integer(rng, 0, 1) ? 1.0f : -1.0f);
      s.rmax = Pick(rng, {4.0f, 0x1p100f, kInf});
      break;
    }
    default: {  // specials and zeros anywhere
      static const float kValues[] = {0.0f, -0.0f, kInf, -kInf, kNaN, 1.0f, -2.0f, 0x1p-149f, kMax, -kMax};
      s.zx = Pick(rng, kValues), s.zy = Pick(rng, kValues);
      s.cx = Pick(rng, kValues), s.cy = Pick(rng, kValues);
      s.rmax = RandomRmax(rng);
      break;
    }
  }
  return s;
}

// What plain double precision would make of the pass (the two sums rounded
// to 53 bits, then to 32), and whether that differs from the literal pass:
// the passes that a check of the lanes must not let through.
inline bool PlainDoubleDiffers(const PassState& s) {
  const double x2e = static_cast<double>(s.zx) * s.zx;
  const double y2e = static_cast<double>(s.zy) * s.zy;
  const auto x2 = static_cast<float>(x2e);
  const auto zy = static_cast<float>(static_cast<double>(s.zx) * 2.0 * s.zy + s.cy);
  const auto zx = static_cast<float>((x2e - y2e) + s.cx);
  const bool escaped = y2e + x2 > s.rmax;
  float lzx = s.zx, lzy = s.zy, r = 0.0f;
  const bool literal = job::IteratePass(lzx, lzy, s.cx, s.cy, s.rmax, r);
  return escaped != literal || (!literal && (!SameReal(zx, lzx) || !SameReal(zy, lzy)));
}

// "" when the lanes make the pass as the literal sub-steps do.
inline std::string PassDifference(const PassState& s, const job::LanePass& lanes) {
  float zx = s.zx, zy = s.zy, r = 0.0f;
  const bool escaped = job::IteratePass(zx, zy, s.cx, s.cy, s.rmax, r);
  if (lanes.escaped == escaped &&
      (escaped || (SameReal(lanes.zx, zx) && SameReal(lanes.zy, zy)))) {
    return "";
  }
  std::ostringstream text;
  text.precision(9);
  text << std::hexfloat << "z = (" << s.zx << ", " << s.zy << ") c = (" << s.cx << ", " << s.cy
       << ") rmax " << s.rmax << ": lanes " << (lanes.escaped ? "escape" : "stay") << " z' = ("
       << lanes.zx << ", " << lanes.zy << "), literal " << (escaped ? "escape" : "stay")
       << " z' = (" << zx << ", " << zy << ")";
  return text.str();
}

// "" when a block of common passes from s held only where each of its
// passes stays and is the literal one: z after them as the literal passes
// make it.
inline std::string BlockDifference(const PassState& s, const job::LaneBlock& block) {
  if (!block.held) return "";
  float zx = s.zx, zy = s.zy, r = 0.0f;
  int escape = 0;
  for (int pass = 1; pass <= block.passes && escape == 0; ++pass) {
    if (job::IteratePass(zx, zy, s.cx, s.cy, s.rmax, r)) escape = pass;
  }
  if (escape == 0 && SameReal(zx, block.zx) && SameReal(zy, block.zy)) return "";
  std::ostringstream text;
  text.precision(9);
  text << std::hexfloat << "z = (" << s.zx << ", " << s.zy << ") c = (" << s.cx << ", " << s.cy
       << ") rmax " << s.rmax << ": a block of " << block.passes << " passes held, z' = ("
       << block.zx << ", " << block.zy << "); literal ";
  if (escape != 0) {
    text << "escape in pass " << escape;
  } else {
    text << "z' = (" << zx << ", " << zy << ")";
  }
  return text.str();
}

}  // namespace differential
