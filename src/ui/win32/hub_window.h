#pragma once
// The native Win32 view of the settings window: creates the controls, lays
// them out for the monitor's DPI, forwards every event to WindowLogic and
// carries out what it asks.  The 500 ms refresh, the 400 ms always-on-top and
// the idle exit are timers on the window; the idle timer is armed for the
// deadline itself, so an idle hub wakes for nothing.
//
// Thread safety: a HubWindow lives on the thread that created it, which runs
// its message loop.  Other threads reach it only by posting WM_HUB_EXIT.

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "app/hub.h"
#include "ui/hub_access.h"
#include "ui/idle_watch.h"
#include "ui/window_logic.h"

namespace ostrel::ui::win32 {

// Posted by the shutdown hook: run on_exit on the window's thread.
inline constexpr UINT WM_HUB_EXIT = WM_APP + 1;

// The window's ways out to the desktop and the settings file, replaceable in
// tests.  Empty members take the real ones.
struct WindowHooks {
  SaveSettingsFn save_settings;                                          // app::save_settings
  std::function<void(HWND owner, const std::wstring& text)> show_error;  // MessageBoxW
  // Opens url; returns the error text when the launch failed with one.
  std::function<std::optional<std::wstring>(HWND owner, const std::wstring& url)>
      open_url;  // ShellExecuteW
};

// The error box of the window: modal, error icon, one OK button, titled with
// the program's name.
void show_error_box(HWND owner, const std::wstring& text);

// Asks the shell to open url in the default browser.
std::optional<std::wstring> shell_open(HWND owner, const std::wstring& url);

class HubWindow final : public WindowView {
 public:
  // start_error: what the start-up start_server gave.
  HubWindow(const app::HubSettings& cfg, app::Hub& hub, std::string start_error,
            WindowHooks hooks = {});
  ~HubWindow() override;
  HubWindow(const HubWindow&) = delete;
  HubWindow& operator=(const HubWindow&) = delete;

  // Creates the window and its controls and runs the first refresh; the
  // window is not yet shown.  Returns false when the system refused.
  bool create();
  HWND hwnd() const { return hwnd_; }

  // Stops the service and destroys the window; every way out ends here.
  // Runs once; later calls do nothing.
  void on_exit();

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);

  void create_controls();
  void create_fonts();
  void delete_fonts();
  void layout();
  void on_command(int id);
  void apply_settings();
  void check_idle();
  FormFields fields() const;
  COLORREF text_colour(HWND control) const;

  // WindowView
  void set_status(const std::string& text) override;
  void set_message(const std::string& text) override;
  void set_message_colour(const char* colour) override;
  void raise_window() override;
  void show_error(const std::string& text) override;
  std::optional<std::string> open_url(const std::string& url) override;

  app::Hub& hub_;
  WindowHooks hooks_;
  HubAccess access_;
  WindowLogic logic_;
  IdleWatch idle_;
  const FormFields initial_;
  bool exited_ = false;

  HWND hwnd_ = nullptr;
  UINT dpi_ = 96;
  HFONT font_ = nullptr;          // the desktop's UI font
  HFONT heading_font_ = nullptr;  // 11 pt bold
  HFONT message_font_ = nullptr;  // 10 pt bold
  COLORREF message_colour_;
  HWND last_focus_ = nullptr;  // restored when the window is activated again

  HWND heading_ = nullptr, status_ = nullptr;
  HWND port_label_ = nullptr, port_ = nullptr, port_hint_ = nullptr;
  HWND buffer_label_ = nullptr, buffer_ = nullptr, buffer_hint_ = nullptr;
  HWND idle_enabled_ = nullptr, idle_seconds_ = nullptr, idle_hint_ = nullptr;
  HWND save_ = nullptr, monitor_ = nullptr, exit_ = nullptr;
  HWND message_ = nullptr, hint_ = nullptr;
};

// run_gui with its hooks replaceable; run_gui passes none.
int run_window(app::HubSettings cfg, app::Hub& hub, WindowHooks hooks);

}  // namespace ostrel::ui::win32
