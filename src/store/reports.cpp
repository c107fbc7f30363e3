// The status report and the monitor snapshot.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/constants.h"
#include "store/coerce.h"
#include "store/relay.h"
#include "store/relay_state.h"

namespace ostrel::store {
namespace {

// The applied settings' port.  Start-up has already converted it once, so a
// value that does not convert here only comes from a hand-made test setting.
int64_t applied_port(const app::Runtime& runtime) {
  // A missing settings object, a missing "port" key and a value that as_int rejects all give
  // DEFAULT_PORT; both reports call this outside lock_.
  const std::shared_ptr<const app::HubSettings> cfg = runtime.settings();
  const json::Value* port = cfg ? cfg->find("port") : nullptr;
  if (!port) return DEFAULT_PORT;
  const Coerced<int64_t> converted = as_int(*port);
  return converted.ok() ? converted.value : DEFAULT_PORT;
}

// Renders one stored event. created_at and expires_at lose their fraction through whole_seconds,
// and acked_by keeps its stored order.
json::Object event_entry(const EventRecord& e, double now) {
  json::Array acked_by;
  acked_by.reserve(e.acked_by.size());
  for (const std::string& client : e.acked_by) acked_by.emplace_back(client);
  json::Object entry;
  entry.reserve(13);
  entry.append("id", e.id);
  entry.append("event", e.event);
  entry.append("ticket", e.ticket);
  entry.append("symbol", e.symbol);
  entry.append("side", e.side);
  entry.append("lots", e.lots);
  entry.append("magic", e.magic);
  entry.append("platform", e.platform);
  entry.append("created_at", whole_seconds(e.created_at));
  entry.append("expires_at", whole_seconds(e.expires_at));
  // Seconds to expiry, truncated and floored at zero. An event created at 1700000000.5 with a
  // 100-second TTL and read at 1700000012.2 has 88.3 seconds left, reported as 88.
  entry.append("ttl_left_sec", std::max<int64_t>(0, whole_seconds(e.expires_at - now)));
  entry.append("acked_by", std::move(acked_by));
  entry.append("acked_n", e.acked_by.size());
  return entry;
}

// Either pointer may be null. A channel with events but no watch record reports watch_count and
// watch_updated_at as 0; a watch-only channel reports no events and pending 0.
json::Object channel_entry(const std::string& name, const Channel* events, const WatchRecord* watch,
                           double now) {
  json::Array entries;
  if (events) {
    entries.reserve(events->size());
    // The channel keeps its events in listing order already.
    for (const auto& [key, stored] : events->events())
      entries.emplace_back(event_entry(stored.record, now));
  }
  json::Object entry;
  entry.reserve(5);
  entry.append("channel", name);
  entry.append("pending", entries.size());
  entry.append("events", std::move(entries));
  entry.append("watch_count", watch ? watch->count : 0);
  entry.append("watch_updated_at", watch ? watch->updated_at : 0);
  return entry;
}

}  // namespace

json::Object Relay::stats() {
  // The atomic runtime values and the port are read before lock_ is taken, so they are not read at
  // the same instant as the channel counts.
  const int64_t default_ttl = runtime_.default_ttl_sec.load();
  const int64_t max_ttl = runtime_.max_ttl_sec.load();
  const int64_t idle = runtime_.idle_sec.load();
  const int64_t port = applied_port(runtime_);

  json::Object channels;
  int64_t idle_left = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Purging first keeps expired events out of the counts below.
    state_->purge_all_locked();
    // Only a positive idle time yields a countdown; 0 or a negative value leaves idle_left at 0.
    // With idle 60 and 10.5 seconds since the last activity, 49.5 remains, reported as 49.
    if (idle > 0)
      idle_left = std::max<int64_t>(
          0, whole_seconds(static_cast<double>(idle) - (clock_.now() - activity_.last())));
    channels.reserve(state_->joined.size());
    // Counts follow the iteration order of joined, which the tests show to be the order in which
    // channels last became non-empty, not name order.
    for (const auto& [place, ch] : state_->joined) channels.append(ch->first, ch->second.size());
  }

  json::Object report;
  report.reserve(8);
  report.append("ok", true);
  report.append("version", VERSION);
  report.append("channels", std::move(channels));
  report.append("default_ttl_sec", default_ttl);
  report.append("max_ttl_sec", max_ttl);
  report.append("idle_sec", idle);
  report.append("idle_left_sec", idle_left);
  report.append("port", port);
  return report;
}

json::Object Relay::monitor_snapshot() {
  const int64_t port = applied_port(runtime_);
  // Read before lock_, unlike now, which is taken after the purge, so every ttl_left_sec in the
  // snapshot is measured from one instant.
  const int64_t last_activity = whole_seconds(activity_.last());

  json::Array entries;
  size_t pending_total = 0;
  double now = 0.0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    state_->purge_all_locked();
    now = clock_.now();
    // Both maps are ordered by name bytes; walk them together.
    const auto& channels = state_->channels;
    const auto& watch = state_->watch;
    auto c = channels.begin();
    auto w = watch.begin();
    while (c != channels.end() || w != watch.end()) {
      // A merge of two sorted sequences takes the smaller name, or both when the names are equal,
      // so a name in both maps gives one entry. For channels {A, C} and watch {B, C}, the entries
      // are A (events only), B (watch only) and C (both).
      const bool take_c = c != channels.end() && (w == watch.end() || c->first <= w->first);
      const bool take_w = w != watch.end() && (c == channels.end() || w->first <= c->first);
      const std::string& name = take_c ? c->first : w->first;
      entries.emplace_back(channel_entry(name, take_c ? &c->second : nullptr,
                                         take_w ? w->second.get() : nullptr, now));
      if (take_c) {
        pending_total += c->second.size();
        ++c;
      }
      if (take_w) ++w;
    }
  }

  json::Object snapshot;
  snapshot.reserve(9);
  snapshot.append("ok", true);
  snapshot.append("version", VERSION);
  snapshot.append("product", PRODUCT_NAME);
  snapshot.append("now", whole_seconds(now));
  snapshot.append("port", port);
  snapshot.append("pending_total", pending_total);
  snapshot.append("last_activity", last_activity);
  // Any stored event, acknowledged or not, makes the status pending.
  snapshot.append("status", pending_total > 0 ? "pending" : "idle");
  snapshot.append("channels", std::move(entries));
  return snapshot;
}

}  // namespace ostrel::store
