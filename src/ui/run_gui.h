#pragma once
// The resident window, the default mode of the program.

#include "app/hub.h"
#include "app/runtime.h"

namespace ostrel::ui {

// Applies cfg, starts the service, shows the window and runs its event loop
// until the window closes; stops the service and returns the exit code.
int run_gui(app::HubSettings cfg, app::Hub& hub);

}  // namespace ostrel::ui
