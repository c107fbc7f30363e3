// The program's entry: command line, settings, the single-instance test, then
// the window or the headless run.
#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/headless.h"
#include "app/hub.h"
#include "app/notice.h"
#include "app/platform.h"
#include "app/settings.h"
#include "app/single_instance.h"
#include "store/clock.h"
#include "ui/run_gui.h"

namespace ostrel::app {
namespace {

int hub_main(const std::vector<std::string>& args) {
  ParsedCommandLine parsed = parse_command_line(args, std::cout, std::cerr);
  if (parsed.exit_code) return *parsed.exit_code;
  const CommandLine& options = parsed.options;

  HubSettings cfg = effective_settings(load_settings(), options);
  const int64_t max_ttl_sec = max_ttl_seconds(options.max_buffer_minutes);

  // Held until the process ends, whichever way it ends.
  SingleInstanceGuard guard;
  if (guard.already_running()) {
    const bool notified = notify_existing_instance();
    print_line(stdout, std::string("OstrelHub already running. Exit.") +
                           (notified ? " (notified resident window)" : " (could not notify)"));
    return 0;
  }

  // Before the hub starts its threads, so that they inherit the mask and a
  // console interrupt reaches only the headless run's watch.
  block_interrupt_signals();
  store::SystemClock clock;
  Hub hub(clock);
  hub.runtime.max_ttl_sec.store(max_ttl_sec);

  if (!options.headless) {
    unblock_interrupt_signals();
    return ui::run_gui(std::move(cfg), hub);
  }
  return run_headless(cfg, hub, stdout);
}

}  // namespace
}  // namespace ostrel::app

// The Windows build links with -municode and enters through wmain; the
// arguments are taken from the wide command line either way.
#ifdef _WIN32
int wmain(int, wchar_t**) {
  ostrel::app::prepare_console_streams();
  return ostrel::app::hub_main(ostrel::app::program_arguments(0, nullptr));
}
#else
int main(int argc, char** argv) {
  ostrel::app::prepare_console_streams();
  return ostrel::app::hub_main(ostrel::app::program_arguments(argc, argv));
}
#endif
