/*
 * Forwards each window-facing call to the hub's service, runtime or relay through a held
 * reference, so the hub must outlive this object; only saving goes through the stored writer.
 */
#include "ui/hub_access.h"

#include <utility>

#include "app/settings.h"

namespace ostrel::ui {

// An empty writer is replaced by one that calls app::save_settings.
HubAccess::HubAccess(app::Hub& hub, SaveSettingsFn save) : hub_(hub), save_(std::move(save)) {
  if (!save_) save_ = [](const app::HubSettings& cfg) { app::save_settings(cfg); };
}

bool HubAccess::server_running() { return hub_.service.server_running(); }

std::shared_ptr<const app::HubSettings> HubAccess::applied_settings() {
  return hub_.runtime.settings();
}

size_t HubAccess::event_count() { return hub_.relay.event_count(); }

std::optional<std::string> HubAccess::peek_ui_alert() { return hub_.relay.peek_ui_alert(); }

int64_t HubAccess::ui_alert_seq() { return hub_.relay.ui_alert_seq(); }

void HubAccess::apply_runtime_from_cfg(const app::HubSettings& cfg) {
  app::apply_runtime_from_cfg(cfg, hub_.runtime);
}

void HubAccess::save_settings(const app::HubSettings& cfg) { save_(cfg); }

std::string HubAccess::start_server(const std::string& host, int64_t port) {
  return hub_.service.start_server(host, port);
}

}  // namespace ostrel::ui
