/*
 * Tests for setting and reading watch lists through a Relay on a fake clock whose start has a 0.9
 * fraction, so updated_at shows truncation. Replies are compared as compact JSON. cleaned sends
 * one list for channel C, returns the symbols kept and checks that count agrees with them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/runtime.h"
#include "http/activity_clock.h"
#include "json/writer.h"
#include "store/clock.h"
#include "store/relay.h"

namespace ostrel::store {
namespace {

using json::Array;
using json::Object;
using json::Value;

std::string dump(const Object& o) { return json::write_compact(Value(o)); }

// Concatenates unit n times; an n of 0 or less gives an empty string.
std::string repeat(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

class WatchTest : public ::testing::Test {
 protected:
  FakeClock clock{1'700'000'123.9};
  app::Runtime runtime;
  http::ActivityClock activity{clock};
  Relay relay{clock, runtime, activity};

  // Sends channel and symbols exactly as given, so tests can pass any value kind.
  Object set(Value channel, Value symbols) {
    return relay.set_watch(
        Object{{"channel", std::move(channel)}, {"symbols", std::move(symbols)}});
  }

  // The symbols kept from these items.
  std::vector<std::string> cleaned(Array items) {
    const Object reply = set("C", Value(std::move(items)));
    std::vector<std::string> out;
    for (const Value& s : reply.find("symbols")->array()) out.push_back(s.text());
    EXPECT_EQ(*reply.find("count"), Value(out.size()));
    return out;
  }
};

TEST_F(WatchTest, SetStoresAndGetReturnsTheRecord) {
  // The channel is trimmed, and updated_at is 1700000123.9 truncated.
  EXPECT_EQ(
      dump(set(" EA-1 ", Array{"EURUSD", "USDJPY"})),
      R"({"ok":true,"channel":"EA-1","symbols":["EURUSD","USDJPY"],"updated_at":1700000123,"count":2})");
  // Advancing the clock leaves the stored time alone. get_watch trims its argument but matches
  // case exactly, so "ea-1" finds nothing.
  clock.advance(100);
  const std::string stored =
      R"({"ok":true,"channel":"EA-1","symbols":["EURUSD","USDJPY"],"updated_at":1700000123,"count":2})";
  EXPECT_EQ(dump(relay.get_watch("EA-1")), stored);
  EXPECT_EQ(dump(relay.get_watch("\t EA-1\xE3\x80\x80")), stored);  // trimmed before the lookup
  EXPECT_EQ(dump(relay.get_watch("ea-1")),
            R"({"ok":true,"channel":"ea-1","symbols":[],"updated_at":0,"count":0})");
}

TEST_F(WatchTest, ChannelWithoutRecord) {
  EXPECT_EQ(dump(relay.get_watch(" X ")),
            R"({"ok":true,"channel":"X","symbols":[],"updated_at":0,"count":0})");
  // Even an empty name gets an empty record rather than a refusal.
  EXPECT_EQ(dump(relay.get_watch("")),
            R"({"ok":true,"channel":"","symbols":[],"updated_at":0,"count":0})");
}

TEST_F(WatchTest, MissingSymbolsStoresAnEmptyRecord) {
  EXPECT_EQ(dump(relay.set_watch(Object{{"channel", "C"}, {"other", 1}})),
            R"({"ok":true,"channel":"C","symbols":[],"updated_at":1700000123,"count":0})");
  EXPECT_EQ(dump(relay.get_watch("C")),
            R"({"ok":true,"channel":"C","symbols":[],"updated_at":1700000123,"count":0})");
}

// None of these stores a record. A null or object given for symbols is refused, unlike a missing
// key.
TEST_F(WatchTest, RefusalsStoreNothing) {
  const std::pair<Object, const char*> cases[] = {
      {Object{}, "channel required"},
      {Object{{"symbols", Array{"A"}}}, "channel required"},
      {Object{{"symbols", "EURUSD"}}, "channel required"},  // the channel is tested first
      {Object{{"channel", " \xC2\xA0"}, {"symbols", Array{}}}, "channel required"},
      {Object{{"channel", "C"}, {"symbols", "EURUSD"}}, "symbols must be list"},
      {Object{{"channel", "C"}, {"symbols", nullptr}}, "symbols must be list"},
      {Object{{"channel", "C"}, {"symbols", Object{{"0", "A"}}}}, "symbols must be list"},
      {Object{{"channel", "C"}, {"symbols", 3}}, "symbols must be list"},
  };
  for (const auto& [payload, error] : cases) {
    SCOPED_TRACE(dump(payload));
    EXPECT_EQ(dump(relay.set_watch(payload)),
              std::string(R"({"ok":false,"error":")") + error + R"("})");
  }
  EXPECT_EQ(dump(relay.get_watch("C")),
            R"({"ok":true,"channel":"C","symbols":[],"updated_at":0,"count":0})");
}

TEST_F(WatchTest, ChannelNameComesFromAnyValue) {
  EXPECT_EQ(set(7, Array{}).find("channel")->text(), "7");
  EXPECT_EQ(relay.get_watch("7").find("count")->whole(), 0);
  // An empty list still stores a record with a non-zero time.
  EXPECT_NE(relay.get_watch("7").find("updated_at")->whole(), 0);
}

struct CleanCase {
  const char* name;
  Array items;
  std::vector<std::string> kept;
};

TEST_F(WatchTest, CleaningTheList) {
  Array distinct600;
  std::vector<std::string> first500;
  for (int i = 0; i < 600; ++i) {
    distinct600.emplace_back("S" + std::to_string(i));
    if (i < 500) first500.push_back("S" + std::to_string(i));
  }
  // 500 copies fill the looked-at window, so the ten distinct names after them are never seen.
  Array copies_then_others(500, Value("EURUSD"));
  for (int i = 0; i < 10; ++i) copies_then_others.emplace_back("X" + std::to_string(i));
  // Blank items count toward the 500 as well, which leaves the last good name out.
  Array skipped_then_good(500, Value(" "));
  skipped_then_good.emplace_back("EURUSD");

  const std::string a32 = repeat("A", 32);
  const std::string jp32 = repeat("\xE3\x81\x82", 32);  // 96 bytes
  // In the worked example, " EURUSD" trims to a duplicate, "" is empty, "eurusd" differs by case
  // and is kept, and 33 B's exceed 32 code points. Numbers become their text, so the two 5s
  // collide while 5.0 and 1e16 give distinct names.
  const CleanCase cases[] = {
      {"worked example",
       Array{"EURUSD", " EURUSD", "", "eurusd", repeat("B", 33), "GBPUSD"},
       {"EURUSD", "eurusd", "GBPUSD"}},
      {"first 500 only", distinct600, first500},
      {"items after the 500th are never looked at", copies_then_others, {"EURUSD"}},
      {"even when all of the first 500 were skipped", skipped_then_good, {}},
      {"length in code points",
       Array{a32, a32 + "A", jp32, jp32 + "\xE3\x81\x82", " " + a32 + " "},
       {a32, jp32}},
      {"equal after trimming: once, at the first place",
       Array{"B", "\tA\n", "A", "\u3000A", "C"},
       {"B", "A", "C"}},
      {"white space inside stays", Array{"EUR USD", "EURUSD"}, {"EUR USD", "EURUSD"}},
      {"zero-width space is not white space",
       Array{"\xE2\x80\x8B", "A\xE2\x80\x8B"},
       {"\xE2\x80\x8B", "A\xE2\x80\x8B"}},
      {"numbers become names", Array{5, 5.0, 5, 1e16}, {"5", "5.0", "1e+16"}},
      {"other kinds have a rendering",
       Array{nullptr, true, false, nullptr},
       {"null", "true", "false"}},
  };
  for (const CleanCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cleaned(c.items), c.kept);
  }
}

// The second set drops B, and updated_at becomes 1700000123.9 + 5, truncated to 1700000128. The
// empty list is set in the same second and keeps that time.
TEST_F(WatchTest, SecondSetReplacesTheListWhole) {
  set("C", Array{"A", "B"});
  clock.advance(5);
  set("C", Array{"A"});
  EXPECT_EQ(dump(relay.get_watch("C")),
            R"({"ok":true,"channel":"C","symbols":["A"],"updated_at":1700000128,"count":1})");
  set("C", Array{});
  EXPECT_EQ(dump(relay.get_watch("C")),
            R"({"ok":true,"channel":"C","symbols":[],"updated_at":1700000128,"count":0})");
}

TEST_F(WatchTest, WatchListsAreIndependentOfEvents) {
  set("C", Array{"A"});
  // The event's 30-second TTL is long past when stats purges it, yet the watch record is left as
  // it was.
  relay.publish(Object{{"channel", "C"}, {"event", "open"}, {"ticket", 1}, {"ttl_sec", 30}});
  clock.advance(3600);
  relay.stats();  // purges the channel's events
  EXPECT_EQ(relay.event_count(), 0u);
  EXPECT_EQ(relay.get_watch("C").find("count")->whole(), 1);
}

}  // namespace
}  // namespace ostrel::store
