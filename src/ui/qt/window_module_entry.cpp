// The window module's one entry (built into ostrelhub-window.so only).
#include <type_traits>
#include <utility>

#include "ui/qt/hub_window.h"
#include "ui/window_module.h"

extern "C" int ostrel_run_gui(ostrel::app::HubSettings* cfg, ostrel::app::Hub* hub) {
  static_assert(std::is_same_v<decltype(&ostrel_run_gui), ostrel::ui::WindowModuleEntry>);
  return ostrel::ui::run_qt_gui(std::move(*cfg), *hub);
}
