/*
 * Constructs the Relay and implements the bookkeeping of its State; every piece assumes lock_ is
 * already held. A channel is created on first use and given a join number in joined, and it leaves
 * both maps together once it is empty. Storing and removing an event move event_total with it.
 * Expiry removes expired events one at a time through remove_locked, then closes the channel if
 * nothing remains.
 */
#include "store/relay.h"

#include <iterator>

#include "store/relay_state.h"

namespace ostrel::store {

Relay::Relay(const Clock& clock, const app::Runtime& runtime, const http::ActivityClock& activity)
    : clock_(clock),
      runtime_(runtime),
      activity_(activity),
      state_(std::make_unique<State>(clock)) {}

Relay::~Relay() = default;

size_t Relay::event_count() {
  std::lock_guard<std::mutex> hold(lock_);
  return state_->event_total;
}

Relay::State::Channels::iterator Relay::State::open_channel_locked(const std::string& name) {
  auto ch = channels.find(name);
  if (ch != channels.end()) return ch;
  // next_join only grows, so a channel that empties and then returns ranks after every live one.
  const uint64_t place = next_join++;
  ch = channels.emplace(name, Channel(place)).first;
  joined.emplace(place, ch);
  return ch;
}

void Relay::State::close_if_empty_locked(Channels::iterator ch) {
  if (!ch->second.empty()) return;
  // joined loses its entry first, because its key is read from ch->second before channels erases
  // ch.
  joined.erase(ch->second.added());
  channels.erase(ch);
}

Channel::Iter Relay::State::store_locked(Channel& ch, EventRecord rec) {
  ++event_total;
  return ch.insert(std::move(rec));
}

void Relay::State::remove_locked(Channel& ch, Channel::Iter it) {
  --event_total;
  ch.erase(it);
}

bool Relay::State::ack_locked(Channel& ch, Channel::Iter it, const std::string& client) {
  return ch.add_ack(it, client);
}

void Relay::State::expire_locked(Channels::iterator ch, double now) {
  Channel& events = ch->second;
  // first_expired is asked again after each removal instead of stepping the iterator forward.
  for (auto it = events.first_expired(now); it != events.end(); it = events.first_expired(now))
    remove_locked(events, it);
  close_if_empty_locked(ch);
}

void Relay::State::purge_expired_locked(std::string_view name) {
  auto ch = channels.find(name);
  if (ch != channels.end()) expire_locked(ch, clock.now());
}

void Relay::State::purge_all_locked() {
  for (auto ch = channels.begin(); ch != channels.end();) {
    auto next = std::next(ch);  // expire_locked may erase ch
    expire_locked(ch, clock.now());
    ch = next;
  }
}

}  // namespace ostrel::store
