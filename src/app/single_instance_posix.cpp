// No guard outside Windows: a second hub starts as if it were alone.
#include "app/single_instance.h"

namespace ostrel::app {

bool SingleInstanceGuard::already_running() { return false; }

}  // namespace ostrel::app
