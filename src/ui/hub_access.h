#pragma once
// HubControl over a real running hub.  The settings writer is injectable so
// that tests keep their hands off the file beside the executable.
//
// Thread safety: as the Hub's own operations; used on the window thread.

#include <functional>

#include "app/hub.h"
#include "ui/window_logic.h"

namespace ostrel::ui {

using SaveSettingsFn = std::function<void(const app::HubSettings&)>;

class HubAccess final : public HubControl {
 public:
  // save: writes the settings file; app::save_settings when empty.
  explicit HubAccess(app::Hub& hub, SaveSettingsFn save = {});

  bool server_running() override;
  std::shared_ptr<const app::HubSettings> applied_settings() override;
  size_t event_count() override;
  std::optional<std::string> peek_ui_alert() override;
  int64_t ui_alert_seq() override;
  void apply_runtime_from_cfg(const app::HubSettings& cfg) override;
  void save_settings(const app::HubSettings& cfg) override;
  std::string start_server(const std::string& host, int64_t port) override;

 private:
  app::Hub& hub_;
  SaveSettingsFn save_;
};

}  // namespace ostrel::ui
