#include "store/channel.h"

#include <algorithm>
#include <iterator>

namespace ostrel::store {

Channel::Iter Channel::insert(EventRecord rec) {
  const OrderKey key{rec.created_at, rec.event == "open" ? 0 : 1, next_seq_++};
  // Only a key below the high-water mark can fall inside a client's run: runs
  // are built from keys that were stored.
  const bool inside = high_water_ && key < *high_water_;
  if (!inside) high_water_ = key;
  EventIdBits id;
  parse_event_id(rec.id, id);
  const double expires_at = rec.expires_at;
  Iter it =
      events_.emplace(key, Stored{std::move(rec), by_expiry_.emplace(expires_at, key).first}).first;
  const EventRecord& stored = it->second.record;
  by_id_.emplace(id, it);
  by_ticket_[stored.ticket].slot(stored.event) = it;
  if (inside) split_runs_at(it);
  return it;
}

void Channel::erase(Iter it) {
  const EventRecord& rec = it->second.record;
  if (EventIdBits id; parse_event_id(rec.id, id)) by_id_.erase(id);
  if (auto t = by_ticket_.find(rec.ticket); t != by_ticket_.end()) {
    std::optional<Iter>& slot = t->second.slot(rec.event);
    if (slot && *slot == it) slot.reset();
    if (!t->second.open && !t->second.close) by_ticket_.erase(t);
  }
  by_expiry_.erase(it->second.expiry);
  events_.erase(it);
  // With nothing stored, every run is empty.
  if (events_.empty()) runs_.clear();
}

bool Channel::has_id(std::string_view text) const {
  EventIdBits id;
  return parse_event_id(text, id) && by_id_.contains(id);
}

Channel::Iter Channel::find_id(std::string_view text) {
  EventIdBits id;
  if (!parse_event_id(text, id)) return events_.end();
  auto found = by_id_.find(id);
  return found == by_id_.end() ? events_.end() : found->second;
}

Channel::Iter Channel::find_ticket(const std::string& ticket, std::string_view kind) {
  auto t = by_ticket_.find(ticket);
  if (t == by_ticket_.end()) return events_.end();
  const std::optional<Iter>& slot = t->second.slot(kind);
  return slot ? *slot : events_.end();
}

Channel::Iter Channel::first_expired(double now) {
  if (by_expiry_.empty() || !(by_expiry_.begin()->first <= now)) return events_.end();
  return events_.find(by_expiry_.begin()->second);
}

bool Channel::add_ack(Iter it, const std::string& client) {
  std::vector<std::string>& acked = it->second.record.acked_by;
  if (std::find(acked.begin(), acked.end(), client) != acked.end()) return false;
  acked.push_back(client);
  add_to_runs(runs_[client], it);
  return true;
}

void Channel::add_to_runs(AckRuns& runs, Iter it) {
  const OrderKey& key = it->first;
  // Runs that end before the first stored event hold nothing any more.
  while (!runs.empty() && runs.begin()->second < events_.begin()->first) runs.erase(runs.begin());

  auto next = runs.upper_bound(key);  // the first run starting after key
  auto run = runs.end();
  if (next != runs.begin()) {
    auto prev = std::prev(next);
    if (!(prev->second < key)) {
      run = prev;  // already covered (cannot happen while the invariant holds)
    } else if (it == events_.begin() || !(prev->second < std::prev(it)->first)) {
      // No stored event lies between the end of prev and this one.
      prev->second = key;
      run = prev;
    }
  }
  if (run == runs.end()) run = runs.emplace_hint(next, key, key);

  Iter after = std::next(it);
  if (next != runs.end() && after != events_.end() && !(after->first < next->first)) {
    // The next stored event starts the following run: join the two.
    run->second = next->second;
    runs.erase(next);
  }
}

void Channel::split_runs_at(Iter it) {
  const OrderKey& key = it->first;
  for (auto c = runs_.begin(); c != runs_.end();) {
    AckRuns& runs = c->second;
    auto r = runs.upper_bound(key);
    if (r != runs.begin() && !(std::prev(r)->second < key)) {
      // The new event, acknowledged by nobody, lands inside this run: keep the
      // stored events on either side of it covered.
      --r;
      const OrderKey lo = r->first;
      const OrderKey hi = r->second;
      runs.erase(r);
      if (it != events_.begin()) {
        const OrderKey& before = std::prev(it)->first;
        if (!(before < lo)) runs.emplace(lo, before);
      }
      if (Iter after = std::next(it); after != events_.end() && !(hi < after->first))
        runs.emplace(after->first, hi);
    }
    c = runs.empty() ? runs_.erase(c) : std::next(c);
  }
}

Channel::AckRuns::iterator Channel::skip_run(AckRuns& runs, AckRuns::iterator r, Iter& it) {
  for (;;) {
    Iter after = events_.upper_bound(r->second);
    auto next = std::next(r);
    if (after != events_.end() && next != runs.end() && !(after->first < next->first)) {
      // No stored event separates r from next: they are one run.
      r->second = next->second;
      runs.erase(next);
      continue;
    }
    it = after;
    return next;
  }
}

}  // namespace ostrel::store
