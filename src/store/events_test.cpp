/*
 * Exercises the relay's publish, pull and ack, and the event id helpers. Each test gets a fresh
 * Relay wired to a FakeClock that starts at T0, so lifetimes and ordering are driven by setting or
 * advancing the clock. The fixture helpers build payloads, publish and return ids, acknowledge
 * with an optional client, and extract the ids of a pull reply in order. Most replies are compared
 * as compact JSON, so member order and number kinds are checked as well as values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime.h"
#include "http/activity_clock.h"
#include "json/writer.h"
#include "store/clock.h"
#include "store/coerce.h"
#include "store/event_id.h"
#include "store/relay.h"

namespace ostrel::store {
namespace {

using json::Array;
using json::Object;
using json::Value;

// Compact JSON text, used both for exact comparisons and for failure messages.
std::string dump(const Object& o) { return json::write_compact(Value(o)); }

// Reports a missing member as a test failure but returns a static null Value, so the caller's
// expectation fails instead of crashing.
const Value& member(const Object& o, std::string_view name) {
  static const Value missing;
  const Value* v = o.find(name);
  if (!v) ADD_FAILURE() << "no member " << name << " in " << dump(o);
  return v ? *v : missing;
}

class EventsTest : public ::testing::Test {
 protected:
  // The fraction .25 makes every expires_at show truncation: T0 + 300 is reported as 1700000300.
  static constexpr double T0 = 1'700'000'000.25;

  FakeClock clock{T0};
  app::Runtime runtime;
  http::ActivityClock activity{clock};
  Relay relay{clock, runtime, activity};

  Object publish(Value channel, Value kind, Value ticket, const Object& extra = {}) {
    Object payload{
        {"channel", std::move(channel)}, {"event", std::move(kind)}, {"ticket", std::move(ticket)}};
    // Extra members overwrite the three required ones when they share a name.
    for (const json::Member& m : extra) payload.set(m.name, m.value);
    return relay.publish(payload);
  }

  // Publishes and returns the new event's id.
  std::string stored(Value channel, Value kind, Value ticket, const Object& extra = {}) {
    const Object reply = publish(std::move(channel), std::move(kind), std::move(ticket), extra);
    EXPECT_EQ(member(reply, "ok"), Value(true)) << dump(reply);
    const Value& id = member(reply, "id");
    return id.is_text() ? id.text() : std::string();
  }

  Object ack(std::string_view channel, std::string_view id, std::string_view client,
             const Object& extra = {}) {
    Object payload{{"channel", channel}, {"id", id}};
    // An empty client is left out of the payload entirely, which is how client-less acks are made.
    if (!client.empty()) payload.set("client", client);
    for (const json::Member& m : extra) payload.set(m.name, m.value);
    return relay.ack(payload);
  }

  // The ids of a pull reply's items, in order.
  static std::vector<std::string> ids(const Object& reply) {
    std::vector<std::string> out;
    const Value& events = member(reply, "events");
    if (!events.is_array()) return out;
    for (const Value& item : events.array()) out.push_back(member(item.object(), "id").text());
    return out;
  }

  std::vector<std::string> pulled(std::string_view channel, std::string_view client = "",
                                  int64_t limit = 20) {
    return ids(relay.pull(channel, limit, client));
  }

  // Returns a static empty Object when there are no items, so later member lookups fail as
  // expectations rather than crash.
  const Object& first_item(const Object& reply) {
    static const Object none;
    const Value& events = member(reply, "events");
    if (!events.is_array() || events.array().empty()) {
      ADD_FAILURE() << "no items in " << dump(reply);
      return none;
    }
    return events.array().front().object();
  }
};

// X is created at T0 with the default 300 s, so it expires at T0 + 300. Y is created at T0 + 10
// and expires at T0 + 310.
TEST_F(EventsTest, WorkedExampleWithTwoReceivers) {
  const Object published = publish("A", "open", 77);
  const std::string x = member(published, "id").text();
  EXPECT_EQ(dump(published), R"({"ok":true,"id":")" + x + R"(","expires_at":1700000300})");

  Object r1 = relay.pull("A", 20, "R1");
  EXPECT_EQ(ids(r1), std::vector<std::string>{x});
  EXPECT_EQ(member(r1, "pending"), Value(1));
  EXPECT_EQ(member(r1, "pending_total"), Value(1));

  // A named ack removes nothing. It returns the clients that have acknowledged so far, and
  // local_ticket defaults to empty text.
  EXPECT_EQ(dump(ack("A", x, "R1")),
            R"({"ok":true,"removed":0,"acked_by":["R1"],"local_ticket":"","client":"R1"})");

  r1 = relay.pull("A", 20, "R1");
  // pending counts what R1 can still see (0), while pending_total still counts the stored event
  // (1).
  EXPECT_EQ(dump(r1), R"({"ok":true,"events":[],"pending":0,"pending_total":1,"client":"R1"})");
  const Object r2 = relay.pull("A", 20, "R2");
  EXPECT_EQ(ids(r2), std::vector<std::string>{x});
  EXPECT_EQ(member(first_item(r2), "acked_by"), Value(Array{"R1"}));
  EXPECT_EQ(member(r2, "pending"), Value(1));

  clock.advance(10);
  const std::string y = stored("A", "close", 77);
  EXPECT_EQ(pulled("A", "R1"), std::vector<std::string>{y});
  // R2 never acknowledged X, so it sees both X and Y in creation order.
  EXPECT_EQ(pulled("A", "R2"), (std::vector<std::string>{x, y}));

  // Expiry is inclusive: at exactly T0 + 300, X is purged by this pull.
  clock.set(T0 + 300);  // X's lifetime has run out, Y's has not
  EXPECT_EQ(pulled("A", "R2"), std::vector<std::string>{y});
  clock.set(T0 + 310);
  const Object empty = relay.pull("A", 20, "R2");
  EXPECT_EQ(dump(empty), R"({"ok":true,"events":[],"pending":0,"pending_total":0,"client":"R2"})");
  // The last event's purge also removed channel A, so nothing is stored.
  EXPECT_EQ(relay.event_count(), 0u);
}

TEST_F(EventsTest, PullItemCarriesEveryFieldInOrder) {
  // With ttl 60, 1000.75 + 60 = 1060.75 is reported as 1060. Channel, kind and ticket are trimmed,
  // but symbol keeps its spaces.
  clock.set(1000.75);
  const std::string id = stored(" chan ", " Open ", " 77 ",
                                Object{{"symbol", " EURUSD "},
                                       {"side", "1"},
                                       {"lots", 1},
                                       {"magic", 42.9},
                                       {"open_time", true},
                                       {"platform", "MT5"},
                                       {"ttl_sec", 60},
                                       {"ignored", "x"}});
  const Object reply = relay.pull("chan", 20, "");
  // Expected conversions: side "1" to 1, lots 1 to the real 1.0, magic 42.9 truncated to 42,
  // open_time true to 1. The comment falls back to the ticket "77", and the unknown member
  // "ignored" is dropped.
  EXPECT_EQ(dump(reply),
            R"({"ok":true,"events":[{"id":")" + id +
                R"(","event":"open","ticket":"77","symbol":" EURUSD ","side":1,"lots":1.0,)"
                R"("magic":42,"open_time":1,"platform":"MT5","comment":"77","expires_at":1060,)"
                R"("ttl_sec":60,"acked_by":[]}],"pending":1,"pending_total":1,"client":""})");
  EXPECT_TRUE(member(first_item(reply), "lots").is_real());
}

TEST_F(EventsTest, AbsentDetailsTakeTheirDefaults) {
  stored("A", "close", "T1", Object{{"comment", ""}});
  stored("A", "open", "T2");
  const Object reply = relay.pull("A", 20, "");
  const Array& items = member(reply, "events").array();
  ASSERT_EQ(items.size(), 2u);
  // Both events share created_at, since the clock did not move, so the open is listed before the
  // close despite being published second.
  const Object& open = items[0].object();  // same created_at: "open" first
  EXPECT_EQ(member(open, "ticket"), Value("T2"));
  EXPECT_EQ(member(open, "symbol"), Value(""));
  EXPECT_EQ(member(open, "side"), Value(0));
  EXPECT_EQ(member(open, "lots"), Value(0.0));
  EXPECT_EQ(member(open, "magic"), Value(0));
  EXPECT_EQ(member(open, "open_time"), Value(0));
  EXPECT_EQ(member(open, "platform"), Value(""));
  EXPECT_EQ(member(open, "comment"), Value("T2"));  // the trimmed ticket
  // The fixture's runtime supplies a default lifetime of 300 s, also seen in the expires_at of the
  // worked example.
  EXPECT_EQ(member(open, "ttl_sec"), Value(300));
  EXPECT_EQ(member(items[1].object(), "comment"), Value(""));  // given, even empty
}

struct ReplaceCase {
  const char* name;
  std::vector<const char*> before;  // kinds published for ticket 5, in order
  const char* kind;                 // then this one
  std::vector<const char*> left;    // kinds pending afterwards, in pull order
};

TEST_F(EventsTest, ReplacementByTicketAndKind) {
  const ReplaceCase cases[] = {
      {"open replaces open", {"open"}, "open", {"open"}},
      {"close replaces close", {"close"}, "close", {"close"}},
      {"close leaves the open", {"open"}, "close", {"open", "close"}},
      {"open withdraws the close", {"close"}, "open", {"open"}},
      {"open withdraws both", {"open", "close"}, "open", {"open"}},
      {"close replaces only the close", {"open", "close"}, "close", {"open", "close"}},
  };
  int n = 0;
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh channel per case keeps the cases from replacing each other's events.
    const std::string channel = "C" + std::to_string(n++);
    stored(channel, "open", "other");  // another ticket is never touched
    std::set<std::string> old_ids;
    for (const char* kind : c.before) {
      // Each publish gets a later created_at, so pull order reflects publish order.
      clock.advance(1);
      old_ids.insert(stored(channel, kind, 5));
    }
    clock.advance(1);
    // The number 5 and the text "5" name the same ticket, which is what lets this publish replace
    // the earlier ones.
    const std::string fresh = stored(channel, c.kind, "5");  // the text 5 is the whole number 5
    const Object reply = relay.pull(channel, 20, "");
    const Array& items = member(reply, "events").array();
    // The extra item is the "other" ticket, created first and never replaced.
    ASSERT_EQ(items.size(), c.left.size() + 1);
    EXPECT_EQ(member(items[0].object(), "ticket"), Value("other"));
    for (size_t i = 0; i < c.left.size(); ++i)
      EXPECT_EQ(member(items[i + 1].object(), "event"), Value(c.left[i])) << i;
    // The new event is last, with a new id.
    EXPECT_EQ(member(items.back().object(), "id"), Value(fresh));
    EXPECT_FALSE(old_ids.contains(fresh));
  }
}

TEST_F(EventsTest, ReplacementKeepsItsPlaceButMovesTheEventLast) {
  const std::string a = stored("A", "open", 1);
  clock.advance(1);
  stored("A", "open", 2);
  clock.advance(1);
  // a2 replaces ticket 1 but takes a new id and a later created_at, so it is listed after ticket
  // 2.
  const std::string a2 = stored("A", "open", 1, Object{{"ttl_sec", 40}});
  EXPECT_NE(a, a2);
  const std::vector<std::string> order = pulled("A");
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[1], a2);
  // The replacement has its own lifetime.
  clock.advance(40);
  EXPECT_EQ(pulled("A").size(), 1u);
}

TEST_F(EventsTest, TicketsAreExactTexts) {
  stored("A", "open", 77);
  // 77.0 is a distinct ticket text from 77; tickets are compared as converted text, not as
  // numbers.
  stored("A", "open", 77.0);   // the ticket 77.0
  stored("A", "open", "77 ");  // trimmed: the ticket 77 again
  stored("A", "open", "t");
  stored("A", "open", "T");  // case-sensitive
  std::vector<std::string> tickets;
  const Object reply = relay.pull("A", 20, "");
  for (const Value& item : member(reply, "events").array())
    tickets.push_back(member(item.object(), "ticket").text());
  // "77 " replaced the first 77, so the replacement now follows "77.0"; "t" and "T" both remain.
  EXPECT_EQ(tickets, (std::vector<std::string>{"77.0", "77", "t", "T"}));
}

TEST_F(EventsTest, EqualCreationTimesListOpenFirst) {
  const std::string close1 = stored("A", "close", 1);
  const std::string close2 = stored("A", "close", 2);
  const std::string open3 = stored("A", "open", 3);
  const std::string open4 = stored("A", "open", 4);
  // All four share created_at, so the opens come first, each kind in publish order. A client pull
  // with limit 3 cuts off the last close.
  EXPECT_EQ(pulled("A"), (std::vector<std::string>{open3, open4, close1, close2}));
  EXPECT_EQ(pulled("A", "R", 3), (std::vector<std::string>{open3, open4, close1}));
}

TEST_F(EventsTest, EarlierCreationTimeIsListedEarlierWhateverTheInsertionOrder) {
  const std::string late = stored("A", "open", 1);
  // Order follows created_at, not insertion: the close is stored second but timed five seconds
  // earlier.
  clock.advance(-5);  // a publish whose clock read came first, stored second
  const std::string early = stored("A", "close", 2);
  EXPECT_EQ(pulled("A"), (std::vector<std::string>{early, late}));
}

struct TtlCase {
  const char* name;
  Value ttl;  // null Value with absent=true means: member missing
  bool absent;
  int64_t expected;
};

TEST_F(EventsTest, LifetimeConversionAndClamp) {
  // Text counts only as a whole number. "120" gives 120, but "1.0" and "abc" fall back to the
  // default 300, as do null, arrays, objects and NaN. Reals are truncated (45.9 gives 45), and
  // true counts as 1, which is raised to 30.
  const TtlCase cases[] = {
      {"absent", Value(), true, 300},
      {"5 is raised to 30", Value(5), false, 30},
      {"negative", Value(-100), false, 30},
      {"30", Value(30), false, 30},
      {"above the maximum", Value(99999), false, 3600},
      {"text 120", Value("120"), false, 120},
      {"full-width text", Value("\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x90"), false, 120},
      {"text abc", Value("abc"), false, 300},
      {"null", Value(nullptr), false, 300},
      {"array", Value(Array{60}), false, 300},
      {"object", Value(Object{}), false, 300},
      {"NaN", Value(std::nan("")), false, 300},
      {"45.9", Value(45.9), false, 45},
      {"true", Value(true), false, 30},
      {"text 1.0", Value("1.0"), false, 300},
  };
  int n = 0;
  for (const TtlCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Distinct tickets stop the cases from replacing each other, so each case's event can be found
    // by its ticket.
    const std::string ticket = std::to_string(n++);
    Object extra;
    if (!c.absent) extra.set("ttl_sec", c.ttl);
    const Object reply = publish("A", "open", ticket, extra);
    // Expected expires_at is whole T0 plus the clamped lifetime, because the .25 fraction is
    // truncated away.
    EXPECT_EQ(member(reply, "expires_at"), Value(static_cast<int64_t>(T0) + c.expected));
    // Limit 100 is enough to list every case's event, so none is missed when searching by ticket.
    const Object all = relay.pull("A", 100, "");
    for (const Value& item : member(all, "events").array())
      if (member(item.object(), "ticket") == Value(ticket)) {
        EXPECT_EQ(member(item.object(), "ttl_sec"), Value(c.expected));
      }
  }
}

TEST_F(EventsTest, DefaultLifetimeGoesThroughTheClamp) {
  // The runtime's default is not trusted either: 7200 is cut to the 3600 maximum, and 10 is raised
  // to 30.
  runtime.default_ttl_sec = 7200;
  runtime.max_ttl_sec = 3600;
  EXPECT_EQ(member(publish("A", "open", 1), "expires_at"), Value(static_cast<int64_t>(T0) + 3600));
  runtime.default_ttl_sec = 10;
  EXPECT_EQ(member(publish("A", "open", 2), "expires_at"), Value(static_cast<int64_t>(T0) + 30));
  // A wrong-kind lifetime falls back to the default, clamped as well.
  runtime.default_ttl_sec = 7200;
  EXPECT_EQ(member(publish("A", "open", 3, Object{{"ttl_sec", nullptr}}), "expires_at"),
            Value(static_cast<int64_t>(T0) + 3600));
}

TEST_F(EventsTest, AbandonedPublishStoresNothing) {
  // Infinite or over-large lifetimes and unconvertible details abandon the whole request. NaN as
  // ttl_sec falls back to the default instead, but NaN as magic abandons.
  const std::pair<const char*, Value> cases[] = {
      {"ttl_sec", Value(std::numeric_limits<double>::infinity())},
      {"ttl_sec", Value(-std::numeric_limits<double>::infinity())},
      {"ttl_sec", Value(json::BigInt{"123456789012345678901234"})},
      {"ttl_sec", Value("99999999999999999999")},
      {"side", Value("abc")},
      {"side", Value(nullptr)},
      {"lots", Value(Array{})},
      {"lots", Value("1,5")},
      {"magic", Value(std::nan(""))},
      {"open_time", Value("1.5")},
  };
  // An expired event shows that an abandoned request does not even purge.
  stored("A", "open", "old", Object{{"ttl_sec", 30}});
  clock.advance(31);
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(std::string(name) + "=" + json::write_compact(value));
    // The count stays at 1 because the expired "old" event survives: abandonment happens before
    // the purge.
    EXPECT_THROW(publish("A", "open", "new", Object{{name, value}}), AbandonRequest);
    EXPECT_EQ(relay.event_count(), 1u);
  }
  // The same ticket published properly afterwards is the only event.
  stored("A", "open", "new");
  // This publish purges the expired "old" event and stores "new", so the count is still 1.
  EXPECT_EQ(relay.event_count(), 1u);
}

TEST_F(EventsTest, PublishRefusalsChangeNothing) {
  // Refused payloads: a missing or blank channel, a missing or unknown event kind, or a missing or
  // blank ticket. The unknown kinds include "opened".
  const Object refusals[] = {
      Object{{"event", "open"}, {"ticket", 1}},
      Object{{"channel", "  \xE3\x80\x80"}, {"event", "open"}, {"ticket", 1}},
      Object{{"channel", "A"}, {"ticket", 1}},
      Object{{"channel", "A"}, {"event", "modify"}, {"ticket", 1}},
      Object{{"channel", "A"}, {"event", "opened"}, {"ticket", 1}},
      Object{{"channel", "A"}, {"event", "open"}},
      Object{{"channel", "A"}, {"event", "open"}, {"ticket", " "}},
      // Refused before the lifetime is looked at.
      Object{{"channel", "A"},
             {"event", "open"},
             {"ttl_sec", std::numeric_limits<double>::infinity()}},
  };
  stored("A", "open", "old", Object{{"ttl_sec", 30}});
  // Expiry is inclusive, so "old" is already expired here. event_count still reports it, because
  // refusals return before any purge.
  clock.advance(30);  // expired, but only a purge drops it
  for (const Object& payload : refusals) {
    SCOPED_TRACE(dump(payload));
    EXPECT_EQ(dump(relay.publish(payload)),
              R"({"ok":false,"error":"channel, event(open|close), ticket required"})");
    EXPECT_EQ(relay.event_count(), 1u);
  }
  // Refused pulls and acks also return before purging, so the expired event stays counted.
  EXPECT_EQ(dump(relay.pull("", 20, "R")),
            R"({"ok":false,"error":"channel required","events":[]})");
  EXPECT_EQ(dump(relay.pull(" \t", 20, "")),
            R"({"ok":false,"error":"channel required","events":[]})");
  EXPECT_EQ(dump(ack("A", "", "R")), R"({"ok":false,"error":"channel and id required"})");
  EXPECT_EQ(dump(ack(" ", "x", "")), R"({"ok":false,"error":"channel and id required"})");
  EXPECT_EQ(relay.event_count(), 1u);
}

TEST_F(EventsTest, EventKindIsCaseInsensitiveAndTrimmed) {
  // Kinds are matched after trimming and ignoring case, including the leading character in the
  // last entry.
  for (const char* kind : {"OPEN", "Open", " close\t", "\u3000CLOSE"}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(member(publish("A", kind, 1), "ok"), Value(true));
  }
}

TEST_F(EventsTest, ExpiryAtTheExactInstant) {
  stored("A", "open", 1, Object{{"ttl_sec", 30}});
  // At 29.999 s the event is still listed; at exactly 30 s it is purged, and the channel with it.
  clock.set(T0 + 29.999);
  EXPECT_EQ(pulled("A").size(), 1u);
  clock.set(T0 + 30);
  EXPECT_EQ(dump(relay.pull("A", 20, "")),
            R"({"ok":true,"events":[],"pending":0,"pending_total":0,"client":""})");
}

TEST_F(EventsTest, ExpiresAtIsTruncatedToWholeSeconds) {
  // 1999.999 + 31 = 2030.999, which is reported as 2030 by both publish and pull.
  clock.set(1999.999);
  const Object reply = publish("A", "open", 1, Object{{"ttl_sec", 31}});
  EXPECT_EQ(member(reply, "expires_at"), Value(2030));
  EXPECT_EQ(member(first_item(relay.pull("A", 1, "")), "expires_at"), Value(2030));
}

TEST_F(EventsTest, LimitIsClampedToOneToHundred) {
  for (int i = 0; i < 150; ++i) stored("A", "open", i);
  // Each pair is a requested limit and the number of items expected. Limits below 1, including
  // INT64_MIN, give 1, and limits above 100 give 100.
  const std::pair<int64_t, size_t> cases[] = {{0, 1},
                                              {-5, 1},
                                              {1, 1},
                                              {7, 7},
                                              {100, 100},
                                              {500, 100},
                                              {std::numeric_limits<int64_t>::min(), 1}};
  for (const auto& [limit, expected] : cases) {
    SCOPED_TRACE(limit);
    const Object anonymous = relay.pull("A", limit, "");
    EXPECT_EQ(ids(anonymous).size(), expected);
    // Without a client, pending is the channel's size, 150, whatever the limit.
    EXPECT_EQ(member(anonymous, "pending"), Value(150));  // without a client: the channel's size
    const Object named = relay.pull("A", limit, "R");
    EXPECT_EQ(ids(named).size(), expected);
    EXPECT_EQ(member(named, "pending"), Value(expected));  // with one: the items listed
    EXPECT_EQ(member(named, "pending_total"), Value(150));
  }
}

TEST_F(EventsTest, AcknowledgementHidesTheEventFromThatClientOnly) {
  const std::string a = stored("A", "open", 1);
  const std::string b = stored("A", "open", 2);
  // Channel, id and client are all trimmed before lookup, so " A ", a padded id and " R1 " address
  // A, a and R1.
  EXPECT_EQ(member(ack(" A ", " " + a + " ", " R1 "), "acked_by"), Value(Array{"R1"}));
  EXPECT_EQ(pulled("A", "R1"), std::vector<std::string>{b});
  EXPECT_EQ(pulled(" A", "R1 "), std::vector<std::string>{b});  // names are trimmed
  EXPECT_EQ(pulled("A", "R2"), (std::vector<std::string>{a, b}));
  EXPECT_EQ(pulled("A", "r1"), (std::vector<std::string>{a, b}));  // client ids are case-sensitive
  const Object anonymous = relay.pull("A", 20, "");
  EXPECT_EQ(ids(anonymous), (std::vector<std::string>{a, b}));
  // A client-less pull lists acknowledged events too, with the clients that acknowledged them.
  EXPECT_EQ(member(first_item(anonymous), "acked_by"), Value(Array{"R1"}));

  // A second client joins the list in the order of acknowledgement; a repeat
  // changes nothing and gives the same recorded reply.
  EXPECT_EQ(member(ack("A", a, "R2"), "acked_by"), Value(Array{"R1", "R2"}));
  // The repeated ack returns the same acked_by list. local_ticket is echoed untrimmed as " 9 ".
  const std::string again = dump(ack("A", a, "R1", Object{{"local_ticket", " 9 "}}));
  EXPECT_EQ(again,
            R"({"ok":true,"removed":0,"acked_by":["R1","R2"],"local_ticket":" 9 ","client":"R1"})");
  EXPECT_EQ(pulled("A", "R2"), std::vector<std::string>{b});
}

// Five events are left visible to R and one is acknowledged. With limit 1, pending is the single
// item listed, not the five R could still see.
TEST_F(EventsTest, PendingWithAClientCountsOnlyTheListedItems) {
  for (int i = 0; i < 5; ++i) stored("A", "open", i);
  const std::string acked = stored("A", "open", 9);
  ack("A", acked, "R");
  const Object reply = relay.pull("A", 1, "R");
  EXPECT_EQ(ids(reply).size(), 1u);
  EXPECT_EQ(member(reply, "pending"), Value(1));
  EXPECT_EQ(member(reply, "pending_total"), Value(6));
}

struct SuccessCase {
  const char* name;
  Value success;
  bool absent;
  bool acknowledges;
};

TEST_F(EventsTest, SuccessFlagDecidesWhetherAnythingChanges) {
  // Expected truth values: any non-empty text counts as success, including "false" and "0". false,
  // 0, -0.0, null, empty text and an empty array count as failure.
  const SuccessCase cases[] = {
      {"absent", Value(), true, true},
      {"true", Value(true), false, true},
      {"text false", Value("false"), false, true},
      {"text 0", Value("0"), false, true},
      {"false", Value(false), false, false},
      {"0", Value(0), false, false},
      {"null", Value(nullptr), false, false},
      {"empty text", Value(""), false, false},
      {"-0.0", Value(-0.0), false, false},
      {"empty array", Value(Array{}), false, false},
  };
  for (const SuccessCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = stored("A", "open", c.name);
    Object extra{{"local_ticket", "L"}};
    if (!c.absent) extra.set("success", c.success);

    // The named ack runs first, so on success the client-less ack below still finds the event and
    // removes it.
    const Object named = ack("A", id, "R", extra);
    if (c.acknowledges)
      EXPECT_EQ(dump(named),
                R"({"ok":true,"removed":0,"acked_by":["R"],"local_ticket":"L","client":"R"})");
    else
      EXPECT_EQ(dump(named), R"({"ok":true,"removed":0,"kept":true,"client":"R"})");

    // On failure the client-less ack also keeps the event. Its kept reply carries an empty client
    // and no local_ticket.
    const Object anonymous = ack("A", id, "", extra);
    if (c.acknowledges)
      EXPECT_EQ(dump(anonymous), R"({"ok":true,"removed":1,"local_ticket":"L"})");
    else
      EXPECT_EQ(dump(anonymous), R"({"ok":true,"removed":0,"kept":true,"client":""})");
    EXPECT_EQ(relay.event_count(), c.acknowledges ? 0u : 1u);
    if (!c.acknowledges) {
      // A failed named ack did not record R.
      EXPECT_EQ(member(first_item(relay.pull("A", 1, "")), "acked_by"), Value(Array{}));
    }
    // Without a success member this counts as success. It removes any event still left, so the
    // next case starts from an empty channel.
    ack("A", id, "");  // clean up
  }
}

TEST_F(EventsTest, AcknowledgingWhatIsNotStored) {
  const std::string id = stored("A", "open", 1, Object{{"ttl_sec", 30}});
  const char* kept = R"({"ok":true,"removed":0,"kept":true,"client":"R"})";
  EXPECT_EQ(dump(ack("A", "no-such-id", "R")), kept);
  // Ids are looked up only within the named channel, so A's id is unknown in B.
  EXPECT_EQ(dump(ack("B", id, "R")), kept);  // the id lives in another channel
  // A client-less ack of an unknown id still answers ok, with removed 0 and local_ticket converted
  // from the number 5 to text.
  EXPECT_EQ(dump(ack("A", "no-such-id", "", Object{{"local_ticket", 5}})),
            R"({"ok":true,"removed":0,"local_ticket":"5"})");
  EXPECT_EQ(dump(ack("B", id, "")), R"({"ok":true,"removed":0,"local_ticket":""})");
  clock.advance(30);
  // This ack's purge drops the expired event and channel A, after which the id is unknown.
  EXPECT_EQ(dump(ack("A", id, "R")), kept);  // expired
  EXPECT_EQ(relay.event_count(), 0u);
  // Neither pull nor ack creates a channel.
  EXPECT_EQ(dump(member(relay.stats(), "channels").object()), "{}");
}

// Ticket 1 is used in both channels, but replacement stays within a channel. The close a2 leaves
// the open a in place.
TEST_F(EventsTest, AnonymousAcknowledgementRemovesTheChannelWithItsLastEvent) {
  const std::string a = stored("A", "open", 1);
  const std::string b = stored("B", "open", 1);
  const std::string a2 = stored("A", "close", 1);
  EXPECT_EQ(member(ack("A", a, ""), "removed"), Value(1));
  EXPECT_EQ(dump(member(relay.stats(), "channels").object()), R"({"A":1,"B":1})");
  EXPECT_EQ(member(ack("A", a2, ""), "removed"), Value(1));
  EXPECT_EQ(dump(member(relay.stats(), "channels").object()), R"({"B":1})");
  // Channel A is gone, so a second removal of a2 finds nothing.
  EXPECT_EQ(member(ack("A", a2, ""), "removed"), Value(0));
  // A client-less acknowledgement removes also what other clients acknowledged.
  ack("B", b, "R");
  EXPECT_EQ(member(ack("B", b, ""), "removed"), Value(1));
  EXPECT_EQ(relay.event_count(), 0u);
}

TEST_F(EventsTest, EventsAcknowledgedByClientsStayUntilTheyExpire) {
  // Client acks never remove an event; all three acknowledgers leave it stored until its 60 s run
  // out.
  const std::string id = stored("A", "open", 1, Object{{"ttl_sec", 60}});
  for (const char* client : {"R1", "R2", "R3"}) ack("A", id, client);
  clock.advance(59);
  EXPECT_EQ(dump(member(relay.stats(), "channels").object()), R"({"A":1})");
  EXPECT_EQ(member(relay.pull("A", 20, ""), "pending"), Value(1));
  clock.advance(1);
  // At exactly 60 s the pull's purge drops it, so pending_total is 0.
  EXPECT_EQ(member(relay.pull("A", 20, ""), "pending_total"), Value(0));
}

// Each event lives until something purges its own channel; pulling A or publishing to C does not
// purge B.
TEST_F(EventsTest, ExpiredChannelDisappearsAtTheNextOperationThatPurgesIt) {
  stored("A", "open", 1, Object{{"ttl_sec", 30}});
  stored("A", "open", 2, Object{{"ttl_sec", 31}});
  stored("B", "open", 1, Object{{"ttl_sec", 30}});
  clock.advance(40);
  EXPECT_EQ(relay.event_count(), 3u);  // nothing purged yet
  relay.pull("A", 20, "");
  // Pulling A purged A's two events, both expired at T0 + 40, while B's expired event is still
  // counted.
  EXPECT_EQ(relay.event_count(), 1u);  // only A was purged
  publish("C", "open", 1);
  EXPECT_EQ(relay.event_count(), 2u);
  // event_count still includes B's unpurged event, while stats lists only C.
  EXPECT_EQ(dump(member(relay.stats(), "channels").object()), R"({"C":1})");
}

TEST_F(EventsTest, AcknowledgedRunsSurviveInsertionsBetweenThem) {
  // Events that one client acknowledged in a row, then an event slipped in
  // between them by an earlier clock read: it must be listed for that client.
  std::vector<std::string> ids_in_order;
  // The six closes are created at T0 through T0 + 5, one second apart, and all are then
  // acknowledged by R.
  for (int i = 0; i < 6; ++i) {
    ids_in_order.push_back(stored("A", "close", i));
    clock.advance(1);
  }
  for (const std::string& id : ids_in_order) ack("A", id, "R");
  EXPECT_TRUE(pulled("A", "R").empty());
  // "between" is created at T0 + 2.5, between the closes created at T0 + 2 and T0 + 3.
  clock.set(T0 + 2.5);
  const std::string between = stored("A", "open", 100);
  // "tied" shares T0 + 2 with a close and, being an open, is listed before that close and so
  // before "between".
  clock.set(T0 + 2);  // equal created_at with a "close": "open" goes first
  const std::string tied = stored("A", "open", 101);
  EXPECT_EQ(pulled("A", "R"), (std::vector<std::string>{tied, between}));
  // Acknowledging them joins everything into one run again.
  ack("A", tied, "R");
  ack("A", between, "R");
  EXPECT_TRUE(pulled("A", "R").empty());
  // The anonymous pull still sees all 6 closes plus the 2 opens.
  EXPECT_EQ(pulled("A", "").size(), 8u);
  // Removing events in the middle keeps the others hidden.
  ack("A", ids_in_order[3], "");
  EXPECT_TRUE(pulled("A", "R").empty());
  const std::string last = stored("A", "open", 102);
  // last is published at T0 + 2 and is listed for R alone, since R has not acknowledged it.
  EXPECT_EQ(pulled("A", "R"), std::vector<std::string>{last});
}

TEST_F(EventsTest, ConcurrentSendersAndReceiversSeeOneConsistentStore) {
  constexpr int kThreads = 4;
  constexpr int kEach = 150;
  std::vector<std::thread> threads;
  // Four threads, two per channel, each publish, ack as R and pull. Every third event is also
  // removed by a client-less ack, and monitor snapshots run alongside.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      const std::string channel = t % 2 ? "A" : "B";
      for (int i = 0; i < kEach; ++i) {
        const Object reply =
            relay.publish(Object{{"channel", channel},
                                 {"event", "open"},
                                 {"ticket", std::to_string(t) + "-" + std::to_string(i)}});
        const std::string id = reply.find("id")->text();
        relay.ack(Object{{"channel", channel}, {"id", id}, {"client", "R"}});
        if (i % 3 == 0)
          relay.ack(Object{{"channel", channel}, {"id", id}});  // every third one goes
        relay.pull(channel, 5, "R");
        if (i % 50 == 0) relay.monitor_snapshot();
      }
    });
  for (std::thread& th : threads) th.join();
  // For i in 0..149, i % 3 == 0 holds 50 times, since (150 + 2) / 3 = 50. That leaves 100 per
  // thread, 400 in all and 200 per channel.
  const size_t kept_each = kEach - (kEach + 2) / 3;
  EXPECT_EQ(relay.event_count(), kThreads * kept_each);
  const Object counts = member(relay.stats(), "channels").object();
  EXPECT_EQ(counts.size(), 2u);
  EXPECT_EQ(member(counts, "A"), Value(2 * kept_each));
  EXPECT_EQ(member(counts, "B"), Value(2 * kept_each));
  for (const char* channel : {"A", "B"}) {
    // R acknowledged every event, so nothing is pending for R, while the anonymous pending still
    // counts all 200.
    EXPECT_TRUE(pulled(channel, "R").empty());
    EXPECT_EQ(member(relay.pull(channel, 1, ""), "pending"), Value(2 * kept_each));
  }
}

TEST(EventIdTest, FormatSetsVersionAndVariant) {
  // The version nibble is forced to 4 and the top two bits of low to 10, so all zeros give
  // ...-4000-8000-... and all ones give ...-4fff-bfff-....
  EXPECT_EQ(format_uuid_v4(0, 0), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(format_uuid_v4(~0ULL, ~0ULL), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  // The version replaces the c of cdef to give 4def, and the variant turns the leading f of low
  // into b.
  EXPECT_EQ(format_uuid_v4(0x0123456789abcdefULL, 0xfedcba9876543210ULL),
            "01234567-89ab-4def-bedc-ba9876543210");
}

TEST(EventIdTest, ParseAcceptsOnlyTheWrittenForm) {
  EventIdBits bits;
  ASSERT_TRUE(parse_event_id("01234567-89ab-4def-bedc-ba9876543210", bits));
  // Parsing returns the bits as written, with the version and variant nibbles included, so
  // formatting them again reproduces the text.
  EXPECT_EQ(bits, (EventIdBits{0x0123456789ab4defULL, 0xbedcba9876543210ULL}));
  for (const std::string& id : {new_event_id(), new_event_id()}) {
    ASSERT_TRUE(parse_event_id(id, bits)) << id;
    EXPECT_EQ(format_uuid_v4(bits.high, bits.low), id);
  }
  const char* const others[] = {
      "",
      "01234567-89AB-4def-bedc-ba9876543210",   // upper case is another text
      "0123456789ab-4def-bedc-ba9876543210--",  // hyphens elsewhere
      "01234567-89ab-4def-bedc-ba987654321",    // short
      "01234567-89ab-4def-bedc-ba98765432100",  // long
      "01234567-89ab-4def-bedc-ba987654321g",
      "{1234567-89ab-4def-bedc-ba9876543210",
  };
  for (const char* text : others) EXPECT_FALSE(parse_event_id(text, bits)) << text;
}

TEST(EventIdTest, FreshIdsAreDistinctVersion4Uuids) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = new_event_id();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // 1000 fresh ids are all distinct.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace ostrel::store
