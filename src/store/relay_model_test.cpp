// The relay against a plain model of the documented algorithms: lists in
// insertion order, linear scans, a stable sort on every pull.  Random
// operations with fixed seeds; every reply must be identical.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/constants.h"
#include "app/runtime.h"
#include "http/activity_clock.h"
#include "json/writer.h"
#include "store/clock.h"
#include "store/coerce.h"
#include "store/relay.h"

namespace ostrel::store {
namespace {

using json::Array;
using json::Object;
using json::Value;

// Both replies go through the same compact writer, and the test compares the resulting strings.
std::string dump(const Object& o) { return json::write_compact(Value(o)); }

int64_t whole(double t) { return static_cast<int64_t>(t); }

Array texts(const std::vector<std::string>& list) {
  Array out;
  for (const std::string& s : list) out.emplace_back(s);
  return out;
}

// Reference relay built from plain containers: channels in a vector in join order, events in
// insertion order, linear lookups, and a stable sort of a fresh copy on every listing.
class Model {
 public:
  Model(const Clock& clock, const app::Runtime& runtime, const http::ActivityClock& activity)
      : clock_(clock), runtime_(runtime), activity_(activity) {}

  // `id` is the one the relay drew (ids are random).
  Object publish(const Object& payload, const std::string& id) {
    // The trimmed channel, the trimmed ticket and the kind from event_kind must all be non-empty,
    // or an error reply returns and nothing changes; a missing event field gives an empty kind.
    const std::string channel = text(payload, "channel", true);
    const Value* kind_value = payload.find("event");
    const std::string kind = kind_value ? event_kind(as_text(*kind_value)) : "";
    const std::string ticket = text(payload, "ticket", true);
    if (channel.empty() || kind.empty() || ticket.empty())
      return Object{{"ok", false}, {"error", "channel, event(open|close), ticket required"}};
    // With default 90 and max 150: a missing or unconvertible ttl_sec keeps 90, 160 becomes 150,
    // and -10 is raised to the floor of 30; the cap is applied before the floor.
    int64_t ttl = runtime_.default_ttl_sec;
    if (const Value* v = payload.find("ttl_sec")) {
      const Coerced<int64_t> c = as_int(*v);
      if (c.ok()) ttl = c.value;
    }
    ttl = std::min<int64_t>(ttl, runtime_.max_ttl_sec);
    ttl = std::max<int64_t>(ttl, 30);
    Event e;
    e.id = id;
    e.event = kind;
    e.ticket = ticket;
    // created_at is read from the clock as it stands, so after a backward step it can be earlier
    // than an older event's.
    e.created_at = clock_.now();
    e.expires_at = e.created_at + static_cast<double>(ttl);
    e.ttl_sec = ttl;
    e.symbol = text(payload, "symbol", false);
    if (const Value* v = payload.find("side")) e.side = as_int(*v).value;
    if (const Value* v = payload.find("lots")) e.lots = as_float(*v).value;
    if (const Value* v = payload.find("magic")) e.magic = as_int(*v).value;
    if (const Value* v = payload.find("open_time")) e.open_time = as_int(*v).value;
    e.platform = text(payload, "platform", false);
    // A comment that is present is kept untrimmed; without one, the trimmed ticket is used.
    e.comment = payload.contains("comment") ? text(payload, "comment", false) : ticket;

    // Purging first lets a channel whose events have all expired vanish, so this publish creates
    // it again at the end of the join order, as the relay does.
    purge(channel);
    std::vector<Event>* list = find(channel);
    if (!list) {
      channels_.emplace_back(channel, std::vector<Event>{});
      list = &channels_.back().second;
    }
    // Replacement: a new event removes older ones with the same ticket and kind, and an open also
    // removes a pending close of that ticket; a close leaves an open in place.
    std::erase_if(*list, [&](const Event& old) {
      return old.ticket == ticket &&
             (old.event == kind || (kind == "open" && old.event == "close"));
    });
    list->push_back(e);
    return Object{{"ok", true}, {"id", id}, {"expires_at", whole(e.expires_at)}};
  }

  Object pull(std::string_view channel_in, int64_t limit, std::string_view client_in) {
    const std::string channel = trim(channel_in);
    const std::string client = trim(client_in);
    if (channel.empty())
      return Object{{"ok", false}, {"error", "channel required"}, {"events", Array{}}};
    // Clamped to 1..100: -1 and 0 become 1, and 200 becomes 100.
    limit = std::max<int64_t>(std::min<int64_t>(limit, 100), 1);
    purge(channel);
    std::vector<Event> list;
    if (std::vector<Event>* found = find(channel)) list = *found;
    // Orders by created_at, with open before other kinds at equal times; stable_sort keeps
    // insertion order among ties, which matters once the clock has stepped back.
    std::stable_sort(list.begin(), list.end(), listing_order);
    Array items;
    for (const Event& e : list) {
      // Events that this client already acknowledged are skipped; an empty client sees every
      // event.
      if (!client.empty() &&
          std::find(e.acked_by.begin(), e.acked_by.end(), client) != e.acked_by.end())
        continue;
      items.emplace_back(Object{{"id", e.id},
                                {"event", e.event},
                                {"ticket", e.ticket},
                                {"symbol", e.symbol},
                                {"side", e.side},
                                {"lots", e.lots},
                                {"magic", e.magic},
                                {"open_time", e.open_time},
                                {"platform", e.platform},
                                {"comment", e.comment},
                                {"expires_at", whole(e.expires_at)},
                                {"ttl_sec", e.ttl_sec},
                                {"acked_by", texts(e.acked_by)}});
      // Stops once limit items are listed; the events left over still count in pending_total.
      if (static_cast<int64_t>(items.size()) == limit) break;
    }
    // Without a client this is the whole channel's count; with one it is the listed count, so
    // limit caps it. Example: five unacknowledged events and limit 2 give 5 without a client and 2
    // with one.
    const size_t pending = client.empty() ? list.size() : items.size();
    return Object{{"ok", true},
                  {"events", items},
                  {"pending", pending},
                  {"pending_total", list.size()},
                  {"client", client}};
  }

  Object ack(const Object& payload) {
    const std::string channel = text(payload, "channel", true);
    const std::string id = text(payload, "id", true);
    const std::string client = text(payload, "client", true);
    // success defaults to true when absent; any other value is read through as_bool.
    const bool success = payload.contains("success") ? as_bool(*payload.find("success")) : true;
    const std::string local_ticket = text(payload, "local_ticket", false);
    if (channel.empty() || id.empty())
      return Object{{"ok", false}, {"error", "channel and id required"}};
    purge(channel);
    // The reply whenever nothing changes: for every unsuccessful ack, and for a named client whose
    // channel or id is unknown.
    Object kept{{"ok", true}, {"removed", 0}, {"kept", true}, {"client", client}};
    // An unsuccessful ack changes nothing, although the purge above has already run.
    if (!success) return kept;
    std::vector<Event>* list = find(channel);
    // A named client only marks the event, at most once per client, and never removes it; the
    // event stays listed for other clients.
    if (!client.empty()) {
      if (!list) return kept;
      for (Event& e : *list) {
        if (e.id != id) continue;
        if (std::find(e.acked_by.begin(), e.acked_by.end(), client) == e.acked_by.end())
          e.acked_by.push_back(client);
        return Object{{"ok", true},
                      {"removed", 0},
                      {"acked_by", texts(e.acked_by)},
                      {"local_ticket", local_ticket},
                      {"client", client}};
      }
      return kept;
    }
    // Without a client, the ack deletes every event with this id and drops the channel if that
    // empties it; an unknown id reports removed 0.
    size_t removed = 0;
    if (list) {
      removed = std::erase_if(*list, [&](const Event& e) { return e.id == id; });
      if (list->empty()) erase(channel);
    }
    return Object{{"ok", true}, {"removed", removed}, {"local_ticket", local_ticket}};
  }

  Object set_watch(const std::string& channel, const std::vector<std::string>& symbols) {
    // Replaces the whole list; the test sends symbols already sorted and de-duplicated, so nothing
    // is normalised here.
    watch_[channel] = {symbols, whole(clock_.now())};
    return Object{{"ok", true},
                  {"channel", channel},
                  {"symbols", texts(symbols)},
                  {"updated_at", whole(clock_.now())},
                  {"count", symbols.size()}};
  }

  Object stats() {
    purge_all();
    // Seconds left before idle, never below 0, and 0 when idle_sec is not positive. Example:
    // idle_sec 600 and last activity 100.5 s ago give whole(499.5) = 499.
    int64_t idle_left = 0;
    if (runtime_.idle_sec > 0)
      idle_left = std::max<int64_t>(
          0, whole(static_cast<double>(runtime_.idle_sec) - (clock_.now() - activity_.last())));
    Object channels;
    // Channels in join order, each counted after the purge.
    for (const auto& [name, list] : channels_) channels.set(name, list.size());
    return Object{{"ok", true},
                  {"version", VERSION},
                  {"channels", channels},
                  {"default_ttl_sec", runtime_.default_ttl_sec.load()},
                  {"max_ttl_sec", runtime_.max_ttl_sec.load()},
                  {"idle_sec", runtime_.idle_sec.load()},
                  {"idle_left_sec", idle_left},
                  {"port", DEFAULT_PORT}};
  }

  Object monitor() {
    purge_all();
    const double now = clock_.now();
    std::vector<std::string> names;
    // Channels with events are joined by watched channels that have none, and the names are
    // sorted; a watched channel without events appears with pending 0 and an empty list.
    for (const auto& [name, list] : channels_) names.push_back(name);
    for (const auto& [name, rec] : watch_)
      if (!find(name)) names.push_back(name);
    std::sort(names.begin(), names.end());
    Array entries;
    size_t total = 0;
    for (const std::string& name : names) {
      std::vector<Event> list;
      if (std::vector<Event>* found = find(name)) list = *found;
      // Same listing order as pull.
      std::stable_sort(list.begin(), list.end(), listing_order);
      Array events;
      // ttl_left_sec is clamped at 0; after the purge every event still has expires_at > now, but
      // less than a second left truncates to 0.
      for (const Event& e : list)
        events.emplace_back(
            Object{{"id", e.id},
                   {"event", e.event},
                   {"ticket", e.ticket},
                   {"symbol", e.symbol},
                   {"side", e.side},
                   {"lots", e.lots},
                   {"magic", e.magic},
                   {"platform", e.platform},
                   {"created_at", whole(e.created_at)},
                   {"expires_at", whole(e.expires_at)},
                   {"ttl_left_sec", std::max<int64_t>(0, whole(e.expires_at - now))},
                   {"acked_by", texts(e.acked_by)},
                   {"acked_n", e.acked_by.size()}});
      total += list.size();
      // watch_count and watch_updated_at are 0 for a channel that has no watch list.
      auto w = watch_.find(name);
      entries.emplace_back(Object{{"channel", name},
                                  {"pending", list.size()},
                                  {"events", events},
                                  {"watch_count", w == watch_.end() ? 0 : w->second.first.size()},
                                  {"watch_updated_at", w == watch_.end() ? 0 : w->second.second}});
    }
    return Object{{"ok", true},
                  {"version", VERSION},
                  {"product", PRODUCT_NAME},
                  {"now", whole(now)},
                  {"port", DEFAULT_PORT},
                  {"pending_total", total},
                  {"last_activity", whole(activity_.last())},
                  {"status", total > 0 ? "pending" : "idle"},
                  {"channels", entries}};
  }

  // Counts without purging, so expired events that no operation has purged yet are included.
  size_t event_count() const {
    size_t n = 0;
    for (const auto& [name, list] : channels_) n += list.size();
    return n;
  }

 private:
  struct Event {
    std::string id, event, ticket, symbol;
    int64_t side = 0;
    double lots = 0.0;
    int64_t magic = 0, open_time = 0;
    std::string platform, comment;
    double created_at = 0, expires_at = 0;
    int64_t ttl_sec = 0;
    std::vector<std::string> acked_by;
  };

  // Earlier created_at sorts first; at equal times open sorts before any other kind, and two
  // opens, or two non-opens, compare equal.
  static bool listing_order(const Event& a, const Event& b) {
    if (a.created_at != b.created_at) return a.created_at < b.created_at;
    return a.event == "open" && b.event != "open";
  }

  // A missing field gives an empty string; the value is trimmed only when asked, so symbol,
  // platform and comment keep their spaces.
  static std::string text(const Object& payload, std::string_view name, bool trimmed) {
    const Value* v = payload.find(name);
    if (!v) return "";
    return trimmed ? trim(as_text(*v)) : as_text(*v);
  }

  // Returns a copy, so purge_all can erase channels while it walks the names.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, list] : channels_) out.push_back(name);
    return out;
  }

  // Exact-name linear search; the returned pointer goes stale once channels_ grows or shrinks.
  std::vector<Event>* find(const std::string& name) {
    for (auto& [n, list] : channels_)
      if (n == name) return &list;
    return nullptr;
  }

  void erase(const std::string& name) {
    std::erase_if(channels_, [&](const auto& entry) { return entry.first == name; });
  }

  void purge(const std::string& name) {
    std::vector<Event>* list = find(name);
    if (!list) return;
    const double now = clock_.now();
    // Drops events with expires_at <= now; written as a negation, so a NaN expires_at is dropped
    // as well.
    std::erase_if(*list, [&](const Event& e) { return !(e.expires_at > now); });
    if (list->empty()) erase(name);
  }

  void purge_all() {
    for (const std::string& name : names()) purge(name);
  }

  const Clock& clock_;
  const app::Runtime& runtime_;
  const http::ActivityClock& activity_;
  // Join order: a channel that empties is erased and, if it comes back, is appended at the end.
  std::vector<std::pair<std::string, std::vector<Event>>> channels_;  // in the order they joined
  // Per channel, the symbol list and the whole-second time it was set; purges never touch it, so a
  // watched channel outlives its events.
  std::map<std::string, std::pair<std::vector<std::string>, int64_t>> watch_;
};

struct Shape {
  const char* name;
  // Fixed seed, so every run replays the same operation sequence.
  uint64_t seed;
  int operations;
  int tickets;         // distinct tickets per channel: few means many replacements
  int clients;         // named receivers
  double back_chance;  // how often the clock steps back (out-of-order creation times)
};

// Gives gtest the shape's name when it prints a failing parameter.
void PrintTo(const Shape& shape, std::ostream* os) { *os << shape.name; }

class RelayModelTest : public ::testing::TestWithParam<Shape> {};

TEST_P(RelayModelTest, EveryReplyMatchesTheModel) {
  const Shape shape = GetParam();
  FakeClock clock(1'700'000'000.0);
  app::Runtime runtime;
  runtime.default_ttl_sec = 90;
  runtime.max_ttl_sec = 150;
  runtime.idle_sec = 600;
  http::ActivityClock activity(clock);
  // Relay and model share the clock, runtime and activity clock, so both see the same time for
  // each operation.
  Relay relay(clock, runtime, activity);
  Model model(clock, runtime, activity);

  std::mt19937_64 rng(shape.seed);
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
  // Picks an entry of a fixed array by rng() modulo its size; an array may repeat an entry to
  // weight it.
  auto pick = [&](const auto& options) { return options[rng() % std::size(options)]; };
  auto number = [&](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };

  // Padded forms, one of them with a non-ASCII space, go to both sides so that their trimming is
  // compared; A is listed twice to weight it.
  const char* const channel_forms[] = {"A", "B", "C", " A", "B\t", "\u3000C", "A"};
  // Kinds in mixed case and with spaces, so both sides' handling of each goes through event_kind.
  const char* const kinds[] = {"open", "close", "OPEN", " Close", "open", "close"};
  std::vector<std::string> clients;
  for (int c = 1; c <= shape.clients; ++c) clients.push_back("R" + std::to_string(c));
  // Empty a quarter of the time; otherwise one of R1..Rn, padded with spaces one time in ten.
  auto client = [&]() -> std::string {
    if (chance(0.25)) return "";
    std::string c = clients[rng() % clients.size()];
    return chance(0.1) ? " " + c + " " : c;
  };
  std::vector<std::string> ids;  // every id ever drawn: acks also name gone events

  for (int step = 0; step < shape.operations; ++step) {
    // Of the 100 values: publish 36, pull 24, ack 26, sweep 4, clock step 6, stats 2, monitor 1,
    // set_watch 1.
    const int op = static_cast<int>(number(0, 99));
    std::string label;
    Object got, want;
    if (op < 36) {
      Object payload{{"channel", pick(channel_forms)},
                     {"event", pick(kinds)},
                     {"ticket", number(0, shape.tickets - 1)}};
      // A blank ticket trims to empty in the model, so both sides must reject the publish.
      if (chance(0.02)) payload.set("ticket", " ");
      // ttl_sec forms: integers from -10 to 200, numeric strings, null, one-decimal reals from
      // 30.0 to 160.0, and a non-number.
      if (chance(0.6)) {
        switch (number(0, 4)) {
          case 0:
            payload.set("ttl_sec", number(-10, 200));
            break;
          case 1:
            payload.set("ttl_sec", std::to_string(number(20, 160)));
            break;
          case 2:
            payload.set("ttl_sec", nullptr);
            break;
          case 3:
            payload.set("ttl_sec", static_cast<double>(number(300, 1600)) / 10.0);
            break;
          default:
            payload.set("ttl_sec", "abc");
            break;
        }
      }
      if (chance(0.3)) payload.set("lots", static_cast<double>(number(1, 500)) / 100.0);
      if (chance(0.3)) payload.set("side", number(0, 1));
      if (chance(0.2)) payload.set("symbol", " EURUSD");
      if (chance(0.2)) payload.set("comment", "c" + std::to_string(step));
      label = "publish " + dump(payload);
      got = relay.publish(payload);
      const Value* id = got.find("id");
      // The relay draws random ids, so the model is handed the relay's id; with no id it gets an
      // empty string, and its reply must then match the relay's error.
      if (id) ids.push_back(id->text());
      want = model.publish(payload, id ? id->text() : std::string());
    } else if (op < 60) {
      const char* const channel_names[] = {"A", "B", "C", "D", " A ", ""};
      // Limits outside 1..100 exercise the clamp.
      const int64_t limits[] = {-1, 0, 1, 2, 3, 5, 20, 200};
      const std::string channel = pick(channel_names);
      const int64_t limit = pick(limits);
      const std::string c = client();
      label = "pull " + channel + " limit " + std::to_string(limit) + " client '" + c + "'";
      got = relay.pull(channel, limit, c);
      want = model.pull(channel, limit, c);
    } else if (op < 86) {
      Object payload{{"channel", pick(channel_forms)}};
      if (!ids.empty() && chance(0.9)) {
        // Mostly recent ids, so that acknowledgements meet live events.
        const size_t span = std::min<size_t>(ids.size(), 60);
        // Index size-1-(r % span) picks among the newest span ids: with 100 ids and span 60, ids
        // 40..99.
        payload.set("id", ids[ids.size() - 1 - rng() % span]);
      } else {
        // An unknown id, or an empty one that is refused as missing.
        payload.set("id", chance(0.5) ? "nope" : "");
      }
      // An empty client is sent as an empty field half the time and left out otherwise; the model
      // reads both as an empty client.
      if (const std::string c = client(); !c.empty() || chance(0.5)) payload.set("client", c);
      if (chance(0.15)) {
        // Flags of several JSON types go to both sides, so the relay's reading of each must match
        // the model's as_bool.
        const Value flags[] = {Value(true), Value(false), Value("false"), Value(0), Value(nullptr)};
        payload.set("success", pick(flags));
      }
      if (chance(0.3)) payload.set("local_ticket", " L" + std::to_string(step));
      label = "ack " + dump(payload);
      got = relay.ack(payload);
      want = model.ack(payload);
    } else if (op < 90) {
      // One client acknowledges a whole listing in order: long runs to join.
      const char* const channel_names[] = {"A", "B", "C"};
      const std::string channel = pick(channel_names);
      const std::string c = clients[rng() % clients.size()];
      // Sweep: list the whole channel without a client and check that both listings agree, then
      // acknowledge each listed event as one client, skipping about one in ten; the final pull as
      // that client compares what is left.
      const Object listing = relay.pull(channel, 100, "");
      ASSERT_EQ(dump(listing), dump(model.pull(channel, 100, "")))
          << "step " << step << " sweep listing";
      for (const Value& item : listing.find("events")->array()) {
        if (chance(0.1)) continue;  // leave gaps now and then
        const Object payload{
            {"channel", channel}, {"id", item.object().find("id")->text()}, {"client", c}};
        ASSERT_EQ(dump(relay.ack(payload)), dump(model.ack(payload)))
            << "step " << step << " sweep ack";
      }
      label = "sweep " + channel + " as " + c;
      got = relay.pull(channel, 100, c);
      want = model.pull(channel, 100, c);
    } else if (op < 96) {
      if (chance(shape.back_chance)) {
        // Backward steps of 0.5 to 4.0 s give later events earlier creation times.
        clock.advance(-static_cast<double>(number(1, 8)) / 2.0);
      } else {
        // Zero appears twice, so some steps leave the time unchanged.
        const double steps[] = {0.0, 0.0, 0.25, 0.5, 1.0, 2.0, 5.0, 15.0, 40.0};
        clock.advance(pick(steps));
      }
      if (chance(0.3)) activity.touch();
      // A clock step has no reply to compare.
      continue;
    } else if (op < 98) {
      label = "stats";
      got = relay.stats();
      want = model.stats();
    } else if (op < 99) {
      label = "monitor";
      got = relay.monitor_snapshot();
      want = model.monitor();
    } else {
      const char* const channel_names[] = {"A", "W", "C", "Z"};
      const std::string channel = pick(channel_names);
      std::vector<std::string> symbols;
      // Zero to three symbols from S0..S5, sorted and de-duplicated before either side sees them.
      for (int i = static_cast<int>(number(0, 3)); i > 0; --i)
        symbols.push_back("S" + std::to_string(number(0, 5)));
      std::sort(symbols.begin(), symbols.end());
      symbols.erase(std::unique(symbols.begin(), symbols.end()), symbols.end());
      label = "set_watch " + channel;
      got = relay.set_watch(Object{{"channel", channel}, {"symbols", texts(symbols)}});
      want = model.set_watch(channel, symbols);
    }
    ASSERT_EQ(dump(got), dump(want)) << "step " << step << ": " << label;
    // Neither count purges, so this checks that both sides have dropped exactly the same expired
    // events so far.
    ASSERT_EQ(relay.event_count(), model.event_count()) << "step " << step << ": " << label;
  }
  // A last full comparison of both reports.
  ASSERT_EQ(dump(relay.monitor_snapshot()), dump(model.monitor()));
  ASSERT_EQ(dump(relay.stats()), dump(model.stats()));
}

// Five runs: few tickets favour replacements, many clients favour per-client acknowledgements, and
// clock_back_often steps back in four of ten clock moves.
INSTANTIATE_TEST_SUITE_P(Shapes, RelayModelTest,
                         ::testing::Values(Shape{"few_tickets", 1, 4000, 4, 2, 0.05},
                                           Shape{"many_tickets", 2, 4000, 60, 3, 0.05},
                                           Shape{"clock_back_often", 3, 5000, 30, 3, 0.4},
                                           Shape{"many_clients", 4, 4000, 40, 6, 0.15},
                                           Shape{"long_run", 5, 10000, 120, 2, 0.1}),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                           // The shape's name becomes the suffix of the test's name.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ostrel::store
