#pragma once
// The settings window's behaviour, free of any toolkit.  A view (Qt, Win32)
// forwards its events here and carries out what the logic asks of it through
// WindowView; the logic reaches the running hub only through HubControl, so
// that tests can fake both.
//
// Thread safety: none.  A WindowLogic and its view live on the window thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/runtime.h"

namespace ostrel::ui {

// The running hub as the window sees it.
class HubControl {
 public:
  virtual ~HubControl() = default;
  virtual bool server_running() = 0;
  // The settings record last applied.
  virtual std::shared_ptr<const app::HubSettings> applied_settings() = 0;
  virtual size_t event_count() = 0;
  virtual std::optional<std::string> peek_ui_alert() = 0;
  virtual int64_t ui_alert_seq() = 0;
  virtual void apply_runtime_from_cfg(const app::HubSettings& cfg) = 0;
  virtual void save_settings(const app::HubSettings& cfg) = 0;  // failures silent
  // "" when the server runs, else the error text; no server runs then.
  virtual std::string start_server(const std::string& host, int64_t port) = 0;
};

// What the logic asks of the window.
class WindowView {
 public:
  virtual ~WindowView() = default;
  virtual void set_status(const std::string& text) = 0;
  virtual void set_message(const std::string& text) = 0;
  virtual void set_message_colour(const char* colour) = 0;
  // Restores and fronts the window; failures are the view's to ignore.
  virtual void raise_window() = 0;
  // A modal error box titled with the program's name.
  virtual void show_error(const std::string& text) = 0;
  // Opens url in the default browser.  Returns the platform's error text when
  // the launch failed with one, nothing otherwise (also on a bare failure).
  virtual std::optional<std::string> open_url(const std::string& url) = 0;
};

// The editable fields, as typed.
struct FormFields {
  std::string port;
  std::string buffer_minutes;
  bool idle_enabled = false;
  std::string idle_seconds;
  bool operator==(const FormFields&) const = default;
};

// The fields' initial values from the record the window starts with.  A value
// that does not convert shows that key's default.
FormFields initial_fields(const app::HubSettings& cfg);

// "稼働中  http://127.0.0.1:<port>  未処理:<count>" or "停止中".
std::string status_text(bool running, int64_t port, size_t count);

// Checks the typed fields in the save order (conversion, port range, hold
// time).  Returns the record to apply, or the text of the first failure.
std::variant<app::HubSettings, std::string> check_settings(const FormFields& fields);

// Whether an alert is on the message line, and the alert for which the window
// was last raised.
struct AlertState {
  bool on = false;
  int64_t last_seq_raised = 0;
};

class WindowLogic {
 public:
  // start_error: what start_server gave when the window started ("" = ran).
  WindowLogic(HubControl& hub, WindowView& view, std::string start_error);

  // The message line's first text: the start failure, or the normal text.
  void show_initial_message();

  // Status line and alert display; the view calls it at once and every 500 ms.
  void refresh_status();

  // The save button: check, apply, save, restart.  Returns true iff the
  // fields were accepted (the restart itself may still have failed).
  bool apply_settings(const FormFields& fields);

  // The monitor button.
  void open_monitor();

  const AlertState& alert() const { return alert_; }
  const std::string& start_error() const { return err_; }

 private:
  HubControl& hub_;
  WindowView& view_;
  const std::string err_;  // set once at start; later restarts never change it
  AlertState alert_;
};

}  // namespace ostrel::ui
