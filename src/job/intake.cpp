// The parameter intake: nine values from PLAVEN.INP, one per line, echoed
// on the console, with the grid-size check after NX and NY.
#include "job/job.h"
#include "job/statements.h"

namespace job {

bool GridSizeFits(std::int32_t nx, std::int32_t ny) {
  // Widening before the multiplication keeps the product exact: 65536 by 65536 gives 4294967296
  // and is refused, where a 32-bit product would wrap to 0 and pass the remainder test.
  const std::int64_t product = static_cast<std::int64_t>(nx) * ny;
  return product >= INT32_MIN && product <= INT32_MAX && product % NV == 0;
}

void ReadParameters() {
  const run::Routine& R = run::PLAVEN;
  const io::Channel ch = kParameterChannel;
  OpenOrStop(31, R, ch, {.file_name = kParameterFileName, .mode = "READ"},
             "error opening infile plaven.inp");
  Print(33, R, "PLAVEN.EXE V1.07:  reading PLAVEN.INP ...");

  const ValueRead* reads = kParameterReads;
  JobParameters& p = Parameters;
  // Each read takes the file's next line, so these calls must stay in file order; the index only
  // selects the statement number and layout.
  ReadValue(reads[kReadNX], R, ch, p.NX);
  ReadValue(reads[kReadNY], R, ch, p.NY);
  Print(37, R, "NX,NY=", p.NX, p.NY);
  // Comes after the echo, so the console shows the refused pair before the run ends.
  if (!GridSizeFits(p.NX, p.NY)) Stop("nx*ny mod nv >0 !!!???");

  ReadValue(reads[kReadMAX], R, ch, p.MAX);
  Print(43, R, "MAX=", p.MAX);
  ReadValue(reads[kReadRMAX], R, ch, p.RMAX);
  Print(47, R, "RMAX=", p.RMAX);

  ReadValue(reads[kReadXMIN], R, ch, p.XMIN);
  ReadValue(reads[kReadXMAX], R, ch, p.XMAX);
  ReadValue(reads[kReadYMIN], R, ch, p.YMIN);
  ReadValue(reads[kReadYMAX], R, ch, p.YMAX);
  Print(53, R, "XMIN/MAX=", p.XMIN, p.XMAX);
  Print(54, R, "YMIN/MAX=", p.YMIN, p.YMAX);

  // NST goes into the step table, not Parameters.
  ReadValue(reads[kReadNST], R, ch, STEPS.NST);
  Print(57, R, "NST=", STEPS.NST);
  io::CloseChannel(62, R, ch);
}

}  // namespace job
