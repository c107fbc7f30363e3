// Used where the program is built without a window toolkit.
#include <cstdio>

#include "ui/run_gui.h"

namespace ostrel::ui {

int run_gui(app::HubSettings, app::Hub&) {
  std::fputs("OstrelHub: this build has no settings window; start it with --headless\n", stderr);
  return 2;
}

}  // namespace ostrel::ui
