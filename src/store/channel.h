#pragma once
// One channel's pending events, kept in pull order with the indexes that make
// publish, ack and expiry cost O(log n) and a pull cost O(limit log n).
//
// Costs, n = stored events:
//  - insert, erase, find by id or ticket, expiry: O(log n);
//  - add_ack: O(log n + log r), r = that client's runs;
//  - for_each_pending: see below; with a client it jumps over each run of
//    events that client acknowledged instead of visiting them;
//  - an insert whose key falls before the greatest key ever stored (its
//    created_at is earlier than a stored one's, or it is an "open" with the
//    created_at of a stored "close") also splits the run it lands in, for
//    every client that has runs here: O(c log n) for c such clients.
//
// Pull order: created_at, then "open" before "close" on equal created_at,
// then the order of insertion.  Since publish always appends and removals keep
// the order of the rest, that is exactly a stable sort of the insertion-ordered
// list, so nothing is sorted when a pull walks it.
//
// Invariants:
//  - at most one stored event per (ticket, kind): publish removes the older one
//    before it inserts the new one;
//  - ids are unique within the channel;
//  - for every client, the events that client has acknowledged are covered by
//    its acknowledged runs (see AckRuns below), and a run covers no stored
//    event that the client has not acknowledged.
//
// Thread safety: none; the owner guards it (Relay::lock_).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/event_id.h"

namespace ostrel::store {

// One stored event.
struct EventRecord {
  std::string id;
  std::string channel;
  std::string event;  // "open" or "close"
  std::string ticket;
  std::string symbol;
  int64_t side = 0;
  double lots = 0.0;
  int64_t magic = 0;
  int64_t open_time = 0;
  std::string platform;
  std::string comment;
  double created_at = 0.0;
  double expires_at = 0.0;
  int64_t ttl_sec = 0;
  std::vector<std::string> acked_by;  // first acknowledgement order, each once
};

// Position in pull order.  seq is unique within a channel, so keys never tie.
struct OrderKey {
  double created_at = 0.0;
  int rank = 0;  // 0 for "open", 1 otherwise
  uint64_t seq = 0;

  friend bool operator<(const OrderKey& a, const OrderKey& b) {
    if (a.created_at != b.created_at) return a.created_at < b.created_at;
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.seq < b.seq;
  }
};

class Channel {
 private:
  using Expiry = std::set<std::pair<double, OrderKey>>;  // (expires_at, key)

 public:
  struct Stored {
    EventRecord record;
    Expiry::iterator expiry;  // its entry in by_expiry_
  };
  using Events = std::map<OrderKey, Stored>;
  using Iter = Events::iterator;

  explicit Channel(uint64_t added) : added_(added) {}

  // The place at which the channel joined the relay's map (reports list
  // channels in this order).
  uint64_t added() const { return added_; }

  bool empty() const { return events_.empty(); }
  size_t size() const { return events_.size(); }
  Iter end() { return events_.end(); }
  // Every stored event, in pull order.
  const Events& events() const { return events_; }

  // Stores rec at its place in pull order.
  // REQUIRES: rec.id is in new_event_id's form; no stored event has rec.id,
  // nor rec's ticket and kind.
  Iter insert(EventRecord rec);
  void erase(Iter it);

  // Returns true iff an event with this id is stored.
  bool has_id(std::string_view id) const;
  // Returns the event with this id, or end().
  Iter find_id(std::string_view id);
  // Returns the event of this ticket and kind, or end().
  Iter find_ticket(const std::string& ticket, std::string_view kind);

  // Returns the event that expires first if its expires_at <= now, else end().
  Iter first_expired(double now);

  // Appends client to the event's acked_by.  Returns true iff it was not there.
  bool add_ack(Iter it, const std::string& client);

  // Calls emit(record) for the first `limit` events in pull order that client
  // has not acknowledged (every event when client is empty).  Cost:
  // O((limit + 1) log n), plus the runs that the walk merges or drops, each of
  // which one earlier acknowledgement created.  Not const: it tidies the
  // client's runs as it goes.
  template <class Emit>
  void for_each_pending(const std::string& client, size_t limit, Emit&& emit);

 private:
  // A client's acknowledged events as disjoint runs [lo, hi] of pull order,
  // keyed by lo: every stored event with a key in a run is acknowledged by the
  // client.  Bounds may name events that have since gone; a run that holds no
  // stored event is harmless and is dropped when a walk passes it.
  using AckRuns = std::map<OrderKey, OrderKey>;

  struct IdHash {
    // The bits are random already.
    size_t operator()(const EventIdBits& id) const { return static_cast<size_t>(id.high ^ id.low); }
  };

  struct TicketSlots {
    std::optional<Iter> open;
    std::optional<Iter> close;
    std::optional<Iter>& slot(std::string_view kind) { return kind == "open" ? open : close; }
  };

  void add_to_runs(AckRuns& runs, Iter it);
  void split_runs_at(Iter it);
  // Moves `it` past the run r of `runs` (it lies in r) and returns the run after
  // the walk's new position, merging runs that no pending event separates.
  AckRuns::iterator skip_run(AckRuns& runs, AckRuns::iterator r, Iter& it);

  uint64_t added_;
  uint64_t next_seq_ = 0;
  std::optional<OrderKey> high_water_;  // the greatest key ever inserted
  Events events_;
  std::unordered_map<EventIdBits, Iter, IdHash> by_id_;
  std::unordered_map<std::string, TicketSlots> by_ticket_;
  Expiry by_expiry_;
  std::unordered_map<std::string, AckRuns> runs_;  // per client
};

template <class Emit>
void Channel::for_each_pending(const std::string& client, size_t limit, Emit&& emit) {
  Iter it = events_.begin();
  size_t n = 0;
  auto runs_it = client.empty() ? runs_.end() : runs_.find(client);
  if (runs_it == runs_.end()) {
    // Nothing stored is acknowledged by this client.
    for (; it != events_.end() && n < limit; ++it, ++n) emit(std::as_const(it->second.record));
    return;
  }
  AckRuns& runs = runs_it->second;
  auto r = runs.begin();  // the first run the walk has not passed
  while (it != events_.end() && n < limit) {
    // A run that ends before the walk's position without having been skipped
    // holds no stored event: every stored event before `it` was visited.
    while (r != runs.end() && r->second < it->first) r = runs.erase(r);
    if (r != runs.end() && !(it->first < r->first)) {
      r = skip_run(runs, r, it);
      continue;
    }
    emit(std::as_const(it->second.record));
    ++it;
    ++n;
  }
  if (runs.empty()) runs_.erase(runs_it);
}

}  // namespace ostrel::store
