#pragma once
// The run without a window: apply the settings, serve, and wait until the
// service is stopped, the idle time is used up or the console interrupts.

#include <cstdio>
#include <string_view>

#include "app/hub.h"
#include "app/runtime.h"

namespace ostrel::app {

// Writes text and a line break to `out` and flushes at once; failures ignored.
void print_line(std::FILE* out, std::string_view text);

// Applies cfg, starts the service on its host and port and waits.  A failed
// start writes the error text alone on a line to `out` and returns 1;
// otherwise stops the service at the end and returns 0.  A console interrupt
// during the wait stops the service.
int run_headless(const HubSettings& cfg, Hub& hub, std::FILE* out);

// Blocks until no server runs or, with the idle exit on, the activity clock
// has stood still for the idle time.  Sleeps until the next deadline rather
// than polling; a request meanwhile moves the deadline, which is checked
// again on waking.  Does not stop the server.
void wait_while_serving(Hub& hub);

}  // namespace ostrel::app
