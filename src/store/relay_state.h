#pragma once
// The state behind Relay, guarded by Relay::lock_, and the few operations
// through which every change of the stored events passes (store, remove,
// acknowledge, expire).  A journal or a waiting puller hooks in here.
//
// Thread safety: none of its own.  Every member function REQUIRES: lock_ held.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/channel.h"
#include "store/clock.h"
#include "store/relay.h"

namespace ostrel::store {

// One channel's watch list.  Immutable once stored: a set replaces it whole, so
// a reader may keep the pointer and read it after the lock is released.
struct WatchRecord {
  std::vector<std::string> symbols;
  int64_t updated_at = 0;
  int64_t count = 0;
};

struct Relay::State {
  explicit State(const Clock& c) : clock(c) {}

  const Clock& clock;  // each purge reads it afresh

  // By name: std::string compares bytes as unsigned char, and the byte order
  // of UTF-8 is code point order, which the monitor snapshot lists.
  using Channels = std::map<std::string, Channel, std::less<>>;

  // Every channel here holds at least one event between operations.
  Channels channels;
  // The channels in the order they joined `channels` (the status report's
  // order); a channel that empties and comes back joins at the end.
  std::map<uint64_t, Channels::iterator> joined;
  uint64_t next_join = 0;
  size_t event_total = 0;  // sum of the channels' sizes

  std::map<std::string, std::shared_ptr<const WatchRecord>, std::less<>> watch;

  // The alert slot.
  std::string alert_msg;
  double alert_until = 0.0;
  int64_t alert_seq = 0;

  // Returns the channel, creating it at the end of the join order if absent.
  Channels::iterator open_channel_locked(const std::string& name);
  // Removes the channel if it holds no event.
  void close_if_empty_locked(Channels::iterator ch);

  // The change operations.
  Channel::Iter store_locked(Channel& ch, EventRecord rec);
  void remove_locked(Channel& ch, Channel::Iter it);
  // Records client's acknowledgement.  Returns true iff it is new.
  bool ack_locked(Channel& ch, Channel::Iter it, const std::string& client);
  // Drops the channel's events whose expires_at <= now, and the channel itself
  // if that empties it.
  void expire_locked(Channels::iterator ch, double now);

  // Purge of one channel by name (absent: nothing to do), and of every channel.
  void purge_expired_locked(std::string_view name);
  void purge_all_locked();
};

// Seconds as the whole number that replies carry: truncated toward zero,
// saturated at the int64 range (NaN gives 0).
inline int64_t whole_seconds(double t) {
  constexpr double two63 = 9223372036854775808.0;
  if (!(t == t)) return 0;
  if (t >= two63) return INT64_MAX;
  if (t <= -two63) return INT64_MIN;
  return static_cast<int64_t>(t);
}

}  // namespace ostrel::store
