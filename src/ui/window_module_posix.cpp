// run_gui on Linux: loads the window module from beside the executable and
// hands the hub to it.  Until this runs, the process has not mapped Qt.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "ui/run_gui.h"
#include "ui/window_module.h"

namespace ostrel::ui {

int run_gui(app::HubSettings cfg, app::Hub& hub) {
  // Code is taken from the executable's own folder only: an absolute path
  // keeps dlopen from searching the library path, and there is no falling
  // back to the current folder when /proc cannot name the executable.
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string why;
  void* entry = nullptr;
  if (ec || !exe.is_absolute()) {
    why = "cannot find the program's own folder";
  } else {
    const std::string path = (exe.parent_path() / kWindowModuleFile).string();
    // RTLD_NOW: a module that does not fit this program fails here, not at
    // some later call.  The module is never closed: the service holds the
    // window's shutdown hook, whose code is in it, for as long as the hub.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module) entry = ::dlsym(module, kWindowModuleEntry);
    if (!entry) {
      const char* err = ::dlerror();
      why = err ? err : "no entry " + std::string(kWindowModuleEntry) + " in " + path;
    }
  }
  if (!entry) {
    std::fprintf(stderr,
                 "OstrelHub: cannot load the settings window (%s); start it with --headless\n",
                 why.c_str());
    return 2;
  }
  return reinterpret_cast<WindowModuleEntry>(entry)(&cfg, &hub);
}

}  // namespace ostrel::ui
