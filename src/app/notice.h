#pragma once
// The duplicate-start notice: a second start tells the running hub over HTTP,
// which answers by raising its window with a message.

#include <cstdint>
#include <string_view>

#include "app/runtime.h"

namespace ostrel::app {

inline constexpr double NOTICE_TIMEOUT_SEC = 1.5;

// The port the notice goes to: the record's port, or DEFAULT_PORT when it is
// absent, cannot be converted or lies outside 1024..65535.
int64_t notice_port(const HubSettings& cfg);

// True iff a reply body confirms the notice: with every U+0020 removed (after
// invalid UTF-8 is replaced), it contains "ok":true.
bool notice_confirmed(std::string_view body);

// POSTs the notice to 127.0.0.1:port.  Returns true iff the reply has a 2xx
// status and confirms it; any failure gives false.  Never retries.
bool send_duplicate_notice(uint16_t port, double timeout_sec = NOTICE_TIMEOUT_SEC);

// Loads the settings afresh (the command line plays no part) and notifies the
// hub on the port they name.
bool notify_existing_instance();

}  // namespace ostrel::app
