#include "app/headless.h"

#include "app/platform.h"
#include "app/settings.h"

namespace ostrel::app {

namespace {
// How long to sleep when only a stop can end the wait.
constexpr double kNoDeadlineSec = 24 * 3600.0;
}  // namespace

void print_line(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

void wait_while_serving(Hub& hub) {
  for (;;) {
    double sleep_for = kNoDeadlineSec;
    int64_t idle = hub.runtime.idle_sec.load();
    if (idle > 0) {
      double left = hub.activity.last() + static_cast<double>(idle) - hub.clock.now();
      if (left <= 0) return;
      sleep_for = left;
    }
    if (hub.service.wait_stopped_for(sleep_for)) return;
  }
}

int run_headless(const HubSettings& cfg, Hub& hub, std::FILE* out) {
  apply_runtime_from_cfg(cfg, hub.runtime);
  std::string error = hub.service.start_server(cfg_host(cfg), cfg_port(cfg));
  if (!error.empty()) {
    print_line(out, error);
    return 1;
  }
  {
    // An interrupt that came before this point is still pending and arrives
    // as soon as the watch begins.
    InterruptWatch interrupts([&hub] { hub.service.stop_server(); });
    wait_while_serving(hub);
  }
  hub.service.stop_server();
  return 0;
}

}  // namespace ostrel::app
