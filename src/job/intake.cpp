// The parameter intake: nine values from PLAVEN.INP, one per line, echoed
// on the console, with the grid-size check after NX and NY.
#include "job/job.h"
#include "job/statements.h"

namespace job {
namespace {

constexpr io::Channel kParameterChannel = 10;

// NX times NY, formed exactly, must lie in the 32-bit signed range and be a
// whole multiple of NV (0 and negative multiples pass).
bool GridSizeFits(std::int32_t nx, std::int32_t ny) {
  const std::int64_t product = static_cast<std::int64_t>(nx) * ny;
  return product >= INT32_MIN && product <= INT32_MAX && product % NV == 0;
}

}  // namespace

void ReadParameters() {
  const run::Routine& R = run::PLAVEN;
  const io::Channel ch = kParameterChannel;
  OpenOrStop(31, R, ch, {.file_name = "PLAVEN.INP", .mode = "READ"},
             "error opening infile plaven.inp");
  Print(33, R, "PLAVEN.EXE V1.07:  reading PLAVEN.INP ...");

  const io::FieldLayout i10 = Layout("(I10)");
  JobParameters& p = Parameters;
  ReadField(35, R, ch, i10, p.NX);
  ReadField(36, R, ch, i10, p.NY);
  Print(37, R, "NX,NY=", p.NX, p.NY);
  if (!GridSizeFits(p.NX, p.NY)) Stop("nx*ny mod nv >0 !!!???");

  ReadField(42, R, ch, i10, p.MAX);
  Print(43, R, "MAX=", p.MAX);
  ReadField(46, R, ch, Layout("(F18.9)"), p.RMAX);
  Print(47, R, "RMAX=", p.RMAX);

  const io::FieldLayout f20 = Layout("(F20.10)");
  ReadField(49, R, ch, f20, p.XMIN);
  ReadFreeForm(50, R, ch, p.XMAX);
  ReadFreeForm(51, R, ch, p.YMIN);
  ReadField(52, R, ch, f20, p.YMAX);
  Print(53, R, "XMIN/MAX=", p.XMIN, p.XMAX);
  Print(54, R, "YMIN/MAX=", p.YMIN, p.YMAX);

  ReadField(56, R, ch, i10, STEPS.NST);
  Print(57, R, "NST=", STEPS.NST);
  io::CloseChannel(62, R, ch);
}

}  // namespace job
