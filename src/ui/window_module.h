#pragma once
// The Linux window lives in a module beside the program, so that a headless
// hub never maps the toolkit's libraries and starts where they are missing.
// The program loads it in window mode only and calls its one entry; the
// module takes the program's own definitions of everything outside the view
// (the program exports them), so a Hub crosses over as the same type.  Module
// and program must come from the same build.

#include "app/runtime.h"

namespace ostrel::app {
struct Hub;
}

namespace ostrel::ui {

inline constexpr char kWindowModuleFile[] = "ostrelhub-window.so";
inline constexpr char kWindowModuleEntry[] = "ostrel_run_gui";

// run_gui's contract; cfg is taken over by the callee.
using WindowModuleEntry = int (*)(app::HubSettings* cfg, app::Hub* hub);

}  // namespace ostrel::ui
