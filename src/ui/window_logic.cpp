/*
 * Turns the settings form into a settings record and drives the window's status and message lines
 * from the hub's state. initial_fields and check_settings convert between a HubSettings record and
 * the typed FormFields. apply_settings runs check_settings, then has the hub apply, save and
 * restart, in that order. refresh_status is polled by the view and keeps an AlertState across
 * calls, so each alert sequence number raises the window at most once, and the message line is
 * reset only when a shown alert ends. err_ is fixed at construction and decides what an ended
 * alert leaves on the line.
 */
#include "ui/window_logic.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/constants.h"
#include "app/settings.h"
#include "store/coerce.h"
#include "ui/window_texts.h"

namespace ostrel::ui {

namespace {

// 2^63: the first double whose truncation no longer fits int64_t.
constexpr double kInt64Limit = 9223372036854775808.0;

}  // namespace

FormFields initial_fields(const app::HubSettings& cfg) {
  FormFields f;
  // cfg_port supplies the number, so a missing port already reads as one; the tests expect 18765
  // for an empty record.
  f.port = std::to_string(app::cfg_port(cfg));

  // The default goes through as_text, so it shows in the same form as a stored real value; the
  // tests expect "5.0".
  f.buffer_minutes = store::as_text(json::Value(DEFAULT_BUFFER_MINUTES));
  if (const json::Value* v = cfg.find("buffer_minutes")) {
    store::Coerced<double> m = store::as_float(*v);
    // The field keeps the stored value's own text: 7 shows "7", 10.0 shows "10.0", and "3" stays
    // "3". A value that does not convert, or is infinite, leaves the default.
    if (m.ok() && std::isfinite(m.value)) f.buffer_minutes = store::as_text(*v);
  }

  f.idle_enabled = app::cfg_idle_enabled(cfg);
  f.idle_seconds = std::to_string(app::cfg_idle_seconds(cfg));
  return f;
}

std::string status_text(bool running, int64_t port, size_t count) {
  if (!running) return STOPPED_TEXT;
  return RUNNING_PREFIX + std::to_string(port) + PENDING_PREFIX + std::to_string(count);
}

std::variant<app::HubSettings, std::string> check_settings(const FormFields& fields) {
  // Each field is trimmed before conversion. The tests accept tabs, ideographic spaces, full-width
  // digits and underscores between digits, so what as_int and as_float take is wider than ASCII.
  store::Coerced<int64_t> port = store::as_int(store::trim(fields.port));
  store::Coerced<double> hold = store::as_float(store::trim(fields.buffer_minutes));
  store::Coerced<int64_t> idle = store::as_int(store::trim(fields.idle_seconds));
  // The hold time in seconds becomes a 64-bit lifetime, so a larger one is
  // refused like any number that cannot be held.
  if (!port.ok() || !hold.ok() || !idle.ok() || !std::isfinite(hold.value) ||
      hold.value * 60.0 >= kInt64Limit)
    return std::string(ERR_NUMBER);
  // The range checks run only after all three conversions pass, so a bad number wins over a bad
  // port: "80", "0", "x" gives ERR_NUMBER.
  if (port.value < MIN_PORT || port.value > MAX_PORT) return std::string(ERR_PORT_RANGE);
  // The test above only bounds the hold from above, so this test also catches -0.0 and -1e300.
  if (hold.value <= 0.0) return std::string(ERR_HOLD);

  app::HubSettings cfg;
  // The host is always the loopback default. Keys not built here, such as any extras in the
  // applied record, are dropped.
  cfg.append("host", DEFAULT_HOST);
  cfg.append("port", port.value);
  // hold.value is a double, so a typed "5" is stored as the real 5.0.
  cfg.append("buffer_minutes", hold.value);
  cfg.append("idle_enabled", fields.idle_enabled);
  // The floor of 10 is applied even when idle is off, so a typed -5 or 3 is stored as 10.
  cfg.append("idle_seconds", std::max<int64_t>(10, idle.value));
  return cfg;
}

WindowLogic::WindowLogic(HubControl& hub, WindowView& view, std::string start_error)
    : hub_(hub), view_(view), err_(std::move(start_error)) {}

void WindowLogic::show_initial_message() {
  view_.set_message(err_.empty() ? std::string(DEFAULT_MSG) : START_FAILED_PREFIX + err_);
}

void WindowLogic::refresh_status() {
  const bool running = hub_.server_running();
  // The port comes from the record last applied, not from the fields on screen.
  const int64_t port = app::cfg_port(*hub_.applied_settings());
  // The hub is asked for its count only while it runs; a stopped hub shows no count.
  view_.set_status(status_text(running, port, running ? hub_.event_count() : 0));

  std::optional<std::string> alert = hub_.peek_ui_alert();
  // An empty text counts as no alert, even when the sequence number has moved.
  if (alert && !alert->empty()) {
    // The text is written again on every refresh while the alert lasts, so a save's message is
    // replaced on the next refresh.
    view_.set_message(*alert);
    view_.set_message_colour(COLOUR_ALERT);
    // Several notices between two refreshes raise the window once.
    const int64_t seq = hub_.ui_alert_seq();
    if (seq != alert_.last_seq_raised) {
      alert_.last_seq_raised = seq;
      view_.raise_window();
    }
    alert_.on = true;
  } else if (alert_.on) {
    view_.set_message_colour(COLOUR_MSG);
    // After a failed start the ended notice's text stays, in the normal colour.
    if (err_.empty()) view_.set_message(DEFAULT_MSG);
    alert_.on = false;
  }
}

bool WindowLogic::apply_settings(const FormFields& fields) {
  auto checked = check_settings(fields);
  if (auto* error = std::get_if<std::string>(&checked)) {
    view_.show_error(*error);
    return false;
  }
  const app::HubSettings& cfg = std::get<app::HubSettings>(checked);
  // The order is apply, save, then start. A failed start therefore still leaves the new settings
  // applied and saved.
  hub_.apply_runtime_from_cfg(cfg);
  hub_.save_settings(cfg);
  // find("port") cannot be null here, because check_settings appended it to the record.
  std::string error = hub_.start_server(DEFAULT_HOST, cfg.find("port")->whole());
  if (!error.empty()) {
    view_.set_message(START_FAILED_PREFIX + error);
    view_.show_error(error);
  } else {
    view_.set_message(SAVED_MSG);
  }
  // The return is true even when the restart failed, since the fields themselves were accepted.
  return true;
}

void WindowLogic::open_monitor() {
  const int64_t port = app::cfg_port(*hub_.applied_settings());
  // The port is checked before the running state, so port 80 on a stopped hub reports the port
  // error.
  if (port < MIN_PORT || port > MAX_PORT) {
    view_.show_error(ERR_MONITOR_PORT);
    return;
  }
  if (!hub_.server_running()) {
    view_.show_error(ERR_MONITOR_STOPPED);
    return;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  if (std::optional<std::string> error = view_.open_url(url))
    view_.show_error(std::string(ERR_BROWSER) + "\n" + url + "\n" + *error);
}

}  // namespace ostrel::ui
