// The job's fixed field layouts.
#include "job/statements.h"

namespace job {

io::FieldLayout Layout(std::string_view text) {
  io::FieldLayout layout;
  io::ParseFieldLayout(text, &layout);
  return layout;
}

}  // namespace job
