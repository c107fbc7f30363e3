/*
 * Tells a hub that is already running that a second copy started, by POSTing "{}" to /v1/duplicate
 * on loopback at the port from the settings file. The notice counts as delivered only with a 2xx
 * status and a body containing "ok":true.
 */
#include "app/notice.h"

#include <string>

#include "app/constants.h"
#include "app/settings.h"
#include "http/client.h"
#include "json/utf8.h"

namespace ostrel::app {

int64_t notice_port(const HubSettings& cfg) {
  int64_t port = cfg_port(cfg);
  // Same fallback as effective_settings, so an out-of-range port in the file still reaches a hub
  // listening on DEFAULT_PORT.
  return port_in_range(port) ? port : DEFAULT_PORT;
}

bool notice_confirmed(std::string_view body) {
  std::string text = json::sanitize_utf8(body);
  // Spaces are removed so {"ok": true} also matches; this is a substring test, not a JSON parse.
  std::erase(text, ' ');
  return text.find("\"ok\":true") != std::string::npos;
}

bool send_duplicate_notice(uint16_t port, double timeout_sec) {
  try {
    std::optional<http::ClientReply> reply =
        http::post_once("127.0.0.1", port, "/v1/duplicate", "application/json", "{}", timeout_sec);
    return reply && reply->status >= 200 && reply->status <= 299 && notice_confirmed(reply->body);
  } catch (...) {
    return false;
  }
}

bool notify_existing_instance() {
  return send_duplicate_notice(static_cast<uint16_t>(notice_port(load_settings())));
}

}  // namespace ostrel::app
