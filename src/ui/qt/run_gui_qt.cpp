// run_gui's work for Qt: start the service, show the window, run its event
// loop.  Reached through the window module's entry (window_module_entry.cpp).
#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/constants.h"
#include "app/settings.h"
#include "ui/qt/hub_window.h"

namespace ostrel::ui {

namespace {

// Where the shutdown hook posts on_exit.  The hook lives in the Service and may
// run on any thread, even after the window is gone; the window is only reached
// under the mutex, and is detached before it is destroyed.  The service starts
// before the window exists, so an exit asked for in that gap is remembered and
// delivered when the window attaches.
class ExitTarget {
 public:
  void attach(HubWindow* w) {
    std::lock_guard<std::mutex> hold(mu_);
    window_ = w;
    if (window_ && pending_) post_locked();
  }
  void detach() {
    std::lock_guard<std::mutex> hold(mu_);
    window_ = nullptr;
    pending_ = false;
    done_ = true;
  }
  // Queues on_exit on the window's thread and returns at once.
  void post_exit() {
    std::lock_guard<std::mutex> hold(mu_);
    if (window_)
      post_locked();
    else if (!done_)
      pending_ = true;
  }

 private:
  // REQUIRES: mu_ held and window_ set.
  void post_locked() {
    pending_ = false;
    QMetaObject::invokeMethod(
        window_, [w = window_] { w->on_exit(); }, Qt::QueuedConnection);
  }

  std::mutex mu_;
  HubWindow* window_ = nullptr;  // GUARDED_BY(mu_)
  bool pending_ = false;         // an exit came before the window; GUARDED_BY(mu_)
  bool done_ = false;            // the window is gone for good; GUARDED_BY(mu_)
};

}  // namespace

int run_window(const app::HubSettings& cfg, app::Hub& hub, WindowHooks hooks) {
  app::apply_runtime_from_cfg(cfg, hub.runtime);
  // The hook goes in before the service starts, so that no exit request can
  // arrive unheard.
  auto target = std::make_shared<ExitTarget>();
  hub.service.set_shutdown_hook([target] { target->post_exit(); });
  // A failed bind does not stop the window: it opens without a service.
  std::string err = hub.service.start_server(app::cfg_host(cfg), app::cfg_port(cfg));
  {
    HubWindow window(cfg, hub, std::move(err), std::move(hooks));
    target->attach(&window);
    QEventLoop loop;
    QObject::connect(&window, &HubWindow::closed, &loop, &QEventLoop::quit);
    window.show();
    loop.exec();
    target->detach();
  }
  hub.service.stop_server();
  return 0;
}

int run_qt_gui(app::HubSettings cfg, app::Hub& hub) {
  if (QApplication::instance()) return run_window(cfg, hub, {});

  // QApplication keeps argc and argv by reference: they live as long as it.
  std::string name = PROGRAM_NAME;
  std::vector<char> arg0(name.begin(), name.end());
  arg0.push_back('\0');
  char* argv[] = {arg0.data(), nullptr};
  int argc = 1;
  QApplication app(argc, argv);
  // The window's own loop ends the run; closing it must not end anything else.
  QApplication::setQuitOnLastWindowClosed(false);
  return run_window(cfg, hub, {});
}

}  // namespace ostrel::ui
