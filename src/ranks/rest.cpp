// The calling thread's rest between looks at the messages and the slots.
#include <thread>

#include "ranks/roles.h"

namespace ranks {

void Rest() { std::this_thread::sleep_for(kRest); }

}  // namespace ranks
