// The form of the scan's vector lanes: PLAVEN_LANES names the widest one to
// use ("avx512", "avx2" or "plain"); unset, the scan takes the widest the
// processor runs. Checked before the job's first statement, as the thread
// setting is, so that a value naming no form ends the run before any file
// is touched rather than being passed over in silence.
#include <optional>
#include <string>

#include "job/job.h"
#include "run/run.h"
#include "scan/scan.h"

namespace job {

void CheckLaneSetting() {
  const std::optional<std::string> text = LaneSettingText();
  if (!text || LaneFormNamed(*text)) return;
  run::RefuseSetting("PLAVEN_LANES", *text,
                     "it must be avx512, avx2 or plain, or unset for the widest lanes the "
                     "processor runs");
}

}  // namespace job
