// run_gui for Windows: start the service, show the window, run its message
// loop.
// windows.h must come before the headers that build on it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
// clang-format on

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "app/settings.h"
#include "ui/run_gui.h"
#include "ui/win32/dpi.h"
#include "ui/win32/hub_window.h"

namespace ostrel::ui {

namespace win32 {

namespace {

// Where the shutdown hook posts on_exit.  The hook lives in the Service and
// may run on any thread, before the window exists or after it is gone; an
// exit asked for before the window exists is handed over when it attaches.
class ExitTarget {
 public:
  void attach(HWND hwnd) {
    std::lock_guard<std::mutex> hold(mu_);
    hwnd_ = hwnd;
    if (hwnd_ && pending_) PostMessageW(hwnd_, WM_HUB_EXIT, 0, 0);
  }
  void detach() {
    std::lock_guard<std::mutex> hold(mu_);
    hwnd_ = nullptr;
  }
  // Queues on_exit on the window's thread and returns at once.
  void post_exit() {
    std::lock_guard<std::mutex> hold(mu_);
    pending_ = true;
    if (hwnd_) PostMessageW(hwnd_, WM_HUB_EXIT, 0, 0);
  }

 private:
  std::mutex mu_;
  HWND hwnd_ = nullptr;   // GUARDED_BY(mu_)
  bool pending_ = false;  // GUARDED_BY(mu_)
};

}  // namespace

int run_window(app::HubSettings cfg, app::Hub& hub, WindowHooks hooks) {
  app::apply_runtime_from_cfg(cfg, hub.runtime);
  // A failed bind does not stop the window: it opens without a service.
  std::string err = hub.service.start_server(app::cfg_host(cfg), app::cfg_port(cfg));

  auto target = std::make_shared<ExitTarget>();
  hub.service.set_shutdown_hook([target] { target->post_exit(); });
  int result = 0;
  {
    HubWindow window(cfg, hub, std::move(err), std::move(hooks));
    if (window.create()) {
      const HWND hwnd = window.hwnd();
      target->attach(hwnd);
      ShowWindow(hwnd, SW_SHOWNORMAL);
      UpdateWindow(hwnd);
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Tab between the fields and buttons as in a dialog.
        if (window.hwnd() && IsDialogMessageW(window.hwnd(), &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    } else {
      std::fputs("OstrelHub: the settings window could not be created\n", stderr);
      result = 1;
    }
    target->detach();
  }
  hub.service.stop_server();
  return result;
}

}  // namespace win32

int run_gui(app::HubSettings cfg, app::Hub& hub) {
  win32::enable_per_monitor_dpi();
  // The shell's URL handlers may use COM; themed common controls need their
  // classes registered.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  const int result = win32::run_window(std::move(cfg), hub, {});
  if (SUCCEEDED(com)) CoUninitialize();
  return result;
}

}  // namespace ostrel::ui
