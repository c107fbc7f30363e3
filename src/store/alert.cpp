// The alert slot that the duplicate-start notice fills and the window reads.

#include <algorithm>
#include <utility>

#include "store/relay.h"
#include "store/relay_state.h"

namespace ostrel::store {

json::Object Relay::set_ui_alert(std::string message, double hold_seconds) {
  const double until = clock_.now() + std::max(3.0, hold_seconds);
  int64_t seq = 0;
  {
    // Message, time and number change together: a reader never sees a new
    // message with the old time.
    std::lock_guard<std::mutex> hold(lock_);
    state_->alert_msg = std::move(message);
    state_->alert_until = until;
    seq = ++state_->alert_seq;
  }
  return json::Object{{"ok", true}, {"alert", true}, {"seq", seq}};
}

std::optional<std::string> Relay::peek_ui_alert() {
  const double now = clock_.now();
  std::lock_guard<std::mutex> hold(lock_);
  if (state_->alert_until <= now || state_->alert_msg.empty()) return std::nullopt;
  return state_->alert_msg;
}

int64_t Relay::ui_alert_seq() {
  std::lock_guard<std::mutex> hold(lock_);
  return state_->alert_seq;
}

}  // namespace ostrel::store
