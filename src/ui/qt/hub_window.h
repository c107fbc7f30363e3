#pragma once
// The Qt view of the settings window: builds the widgets, forwards every
// event to WindowLogic and carries out what it asks.  Also runs the idle exit
// as one single-shot timer armed for the deadline.
//
// Thread safety: a HubWindow lives on the GUI thread; nothing here may be
// called from another thread (the shutdown hook posts onto the event loop).

#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

#include "app/hub.h"
#include "ui/hub_access.h"
#include "ui/idle_watch.h"
#include "ui/window_logic.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QUrl;

namespace ostrel::ui {

// The window's ways out to the desktop and the settings file, replaceable in
// tests.  Empty members take the real ones.
struct WindowHooks {
  SaveSettingsFn save_settings;                              // app::save_settings
  std::function<void(QWidget*, const QString&)> show_error;  // QMessageBox::critical
  std::function<bool(const QUrl&)> open_url;                 // QDesktopServices::openUrl
};

class HubWindow final : public QWidget, public WindowView {
  Q_OBJECT

 public:
  // start_error: what the start-up start_server gave.  The first refresh has
  // run when the constructor returns.
  HubWindow(const app::HubSettings& cfg, app::Hub& hub, std::string start_error,
            WindowHooks hooks = {});
  ~HubWindow() override;

  // Stops the service and closes the window; every way out ends here.  Runs
  // once; later calls do nothing.
  void on_exit();

  // Checks the idle deadline now and re-arms its timer; the timer calls it.
  void check_idle();
  bool idle_timer_active() const { return idle_timer_.isActive(); }

  const WindowLogic& logic() const { return logic_; }

 signals:
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void build(const FormFields& initial);
  void apply_settings();
  FormFields fields() const;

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
  QTimer refresh_timer_;
  QTimer idle_timer_;
  bool exited_ = false;

  QLabel* status_ = nullptr;
  QLineEdit* port_ = nullptr;
  QLineEdit* buffer_ = nullptr;
  QCheckBox* idle_enabled_ = nullptr;
  QLineEdit* idle_seconds_ = nullptr;
  QLabel* message_ = nullptr;
};

// run_qt_gui with its hooks replaceable; run_qt_gui passes none.  REQUIRES: a
// QApplication exists.
int run_window(const app::HubSettings& cfg, app::Hub& hub, WindowHooks hooks);

// What run_gui (ui/run_gui.h) does, for Qt: runs the window in the running
// QApplication, or in one of its own.  Named apart from run_gui because the
// program, whose symbols the window module binds to, defines run_gui as the
// loader of this module.
int run_qt_gui(app::HubSettings cfg, app::Hub& hub);

}  // namespace ostrel::ui
