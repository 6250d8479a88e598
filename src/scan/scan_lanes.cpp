// The form of the lanes a scan uses: the widest the processor runs, or a
// narrower one that the scan's options or PLAVEN_LANES ask for; and what
// the forms share without vector instructions. The forms themselves are
// scan_lanes_avx512.cpp and scan_lanes_avx2.cpp, each compiled for its
// instruction set alone, so that the program runs on any x86-64 processor.
#include <cmath>
#include <optional>
#include <string_view>

#include "host/host.h"
#include "scan/lane_forms.h"
#include "scan/lane_rounding.h"
#include "scan/scan.h"
#include "scan/scan_internal.h"

namespace job {
namespace {

constexpr std::string_view kVariable = "PLAVEN_LANES";

}  // namespace

const char* LaneFormName(LaneForm form) {
  switch (form) {
    case LaneForm::kAvx512: return "avx512";
    case LaneForm::kAvx2: return "avx2";
    case LaneForm::kPlain: break;
  }
  return "plain";
}

std::optional<LaneForm> LaneFormNamed(std::string_view name) {
  for (const LaneForm form : kLaneForms) {
    if (name == LaneFormName(form)) return form;
  }
  return std::nullopt;
}

std::optional<std::string> LaneSettingText() { return host::SettingValue(kVariable); }

bool ProcessorRuns(LaneForm form) {
  switch (form) {
    case LaneForm::kAvx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
             ProcessorRuns(LaneForm::kAvx2);
    case LaneForm::kAvx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case LaneForm::kPlain: break;
  }
  return true;
}

LaneForm UsableLaneForm(LaneForm widest) {
  for (const LaneForm form : kLaneForms) {
    if (form <= widest && ProcessorRuns(form)) return form;
  }
  return LaneForm::kPlain;
}

LaneForm LaneFormFromEnvironment() {
  if (const std::optional<std::string> text = LaneSettingText()) {
    if (const std::optional<LaneForm> form = LaneFormNamed(*text)) return *form;
  }
  return LaneForm::kAvx512;
}

bool LanesAvailable() { return UsableLaneForm(LaneForm::kAvx512) != LaneForm::kPlain; }

RangeIteration IterationIn(LaneForm form) {
  switch (form) {
    case LaneForm::kAvx512: return lanes::IterateRangeAvx512;
    case LaneForm::kAvx2: return lanes::IterateRangeAvx2;
    case LaneForm::kPlain: break;
  }
  return IterateRangeLiteral;
}

LanePass PassInLanes(LaneForm form, float zx, float zy, float cx, float cy, float rmax) {
  return form == LaneForm::kAvx512 ? lanes::PassInAvx512Lanes(zx, zy, cx, cy, rmax)
                                   : lanes::PassInAvx2Lanes(zx, zy, cx, cy, rmax);
}

LaneBlock BlockInLanes(LaneForm form, float zx, float zy, float cx, float cy, float rmax,
                       int lane) {
  return form == LaneForm::kAvx512 ? lanes::BlockInAvx512Lanes(zx, zy, cx, cy, rmax, lane)
                                   : lanes::BlockInAvx2Lanes(zx, zy, cx, cy, rmax, lane);
}

namespace lanes {

bool InNormalColumn(float cx) { return std::fabs(cx) <= kNormalLimit; }
bool InNormalRow(float cy) {
  return std::fabs(cy) <= kNormalLimit && (cy == 0.0f || std::fabs(cy) >= kSmallestRow);
}

// The columns' real parts run monotonically from the first column to the
// last (or are all not-a-number), so the two outer columns stand for all.
bool InNormalBand(const ScanRequest& r, const float* columns, std::int64_t begin,
                  std::int64_t count) {
  if (!(r.rmax <= kNormalLimit)) return false;
  const std::int32_t last_column = r.nx - 1;
  for (const std::int32_t column : {0, last_column}) {
    if (!InNormalColumn(columns ? columns[column] : GridPosition(column, r.dx, r.xmin))) {
      return false;
    }
  }
  const std::int64_t last = begin + count - 1;
  for (std::int64_t row = begin / r.nx; row <= last / r.nx; ++row) {
    if (!InNormalRow(GridPosition(static_cast<std::int32_t>(row), r.dy, r.ymin))) return false;
  }
  return true;
}

}  // namespace lanes
}  // namespace job
