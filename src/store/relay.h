#pragma once
// The relay state: the event lists of every channel, the watch lists and the
// duplicate-start alert slot, all guarded by one mutex.
//
// Thread safety: every public operation is safe to call from any thread.  Each
// takes the lock once, does only the store's own work under it, and returns a
// reply built from copies, so that callers write it after the lock is released.
// No operation does I/O.
//
// Every change of the stored events goes through a few private operations
// (store, remove, expire), so that a waiting reader could be woken or a journal
// could record each change in one place.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/runtime.h"
#include "http/activity_clock.h"
#include "json/value.h"
#include "store/clock.h"

namespace ostrel::store {

class Relay {
 public:
  Relay(const Clock& clock, const app::Runtime& runtime, const http::ActivityClock& activity);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Events.  publish throws AbandonRequest when side, lots, magic or open_time
  // cannot be converted or ttl_sec is out of range (an infinity, or a whole
  // number beyond 64 bits); nothing is stored then.
  json::Object publish(const json::Object& payload);
  json::Object pull(std::string_view channel, int64_t limit, std::string_view client);
  json::Object ack(const json::Object& payload);

  // Watch lists.
  json::Object set_watch(const json::Object& payload);
  json::Object get_watch(std::string_view channel);

  // Reports: both purge every channel first.
  json::Object stats();
  json::Object monitor_snapshot();

  // Alert slot for the duplicate-start notice.
  json::Object set_ui_alert(std::string message, double hold_seconds = 10.0);
  std::optional<std::string> peek_ui_alert();
  int64_t ui_alert_seq();

  // Number of stored events over all channels, expired ones included (no purge).
  size_t event_count();

 private:
  struct State;  // the guarded maps and their change operations; see relay_state.h
  const Clock& clock_;
  const app::Runtime& runtime_;
  const http::ActivityClock& activity_;
  std::mutex lock_;
  std::unique_ptr<State> state_;  // GUARDED_BY(lock_)
};

}  // namespace ostrel::store
