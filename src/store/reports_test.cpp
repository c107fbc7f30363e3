/*
 * Tests for the status report and the monitor snapshot, driven through a Relay on a fake clock
 * whose start has a half-second fraction, so truncation to whole seconds shows in the output. Each
 * test publishes, acknowledges or sets watch lists through the relay and moves the clock. It then
 * compares the rendered JSON, or single fields, of stats and monitor_snapshot. The helpers read
 * the channels part of either report and pick one channel's entry by name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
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
std::string dump(const Value& v) { return json::write_compact(v); }

class ReportsTest : public ::testing::Test {
 protected:
  static constexpr double T0 = 1'700'000'000.5;

  // Declared before activity and relay, which are built from it; members are initialised in
  // declaration order.
  FakeClock clock{T0};
  app::Runtime runtime;
  http::ActivityClock activity{clock};
  Relay relay{clock, runtime, activity};

  // Any extra fields are sent along with channel, event and ticket. Returns the new event's id, or
  // an empty string with a recorded failure when the reply has none.
  std::string publish(std::string channel, std::string kind, Value ticket, Object extra = {}) {
    extra.set("channel", std::move(channel));
    extra.set("event", std::move(kind));
    extra.set("ticket", std::move(ticket));
    const Object reply = relay.publish(extra);
    const Value* id = reply.find("id");
    EXPECT_TRUE(id) << dump(reply);
    return id ? id->text() : std::string();
  }

  std::string stats_channels() { return dump(*relay.stats().find("channels")); }

  std::vector<std::string> snapshot_channels() {
    std::vector<std::string> names;
    const Object snapshot = relay.monitor_snapshot();
    for (const Value& entry : snapshot.find("channels")->array())
      names.push_back(entry.object().find("channel")->text());
    return names;
  }

  Object snapshot_channel(std::string_view name) {
    const Object snapshot = relay.monitor_snapshot();
    for (const Value& entry : snapshot.find("channels")->array())
      if (entry.object().find("channel")->text() == name) return entry.object();
    // A missing channel is recorded as a failure without aborting the test.
    ADD_FAILURE() << "no channel " << name;
    return {};
  }
};

TEST_F(ReportsTest, EmptyHub) {
  EXPECT_EQ(
      dump(relay.stats()),
      R"({"ok":true,"version":"2.0.0","channels":{},"default_ttl_sec":300,"max_ttl_sec":3600,)"
      R"("idle_sec":0,"idle_left_sec":0,"port":18765})");
  // last_activity is already T0 truncated, although nothing has touched the activity clock yet.
  EXPECT_EQ(dump(relay.monitor_snapshot()),
            R"({"ok":true,"version":"2.0.0","product":"Ostrel_v2","now":1700000000,"port":18765,)"
            R"("pending_total":0,"last_activity":1700000000,"status":"idle","channels":[]})");
}

TEST_F(ReportsTest, SnapshotOfOneChannel) {
  const std::string id = publish("A", "open", 7,
                                 Object{{"symbol", "EURUSD"},
                                        {"side", 1},
                                        {"lots", 0.01},
                                        {"magic", 9},
                                        {"open_time", 5},
                                        {"comment", "c"},
                                        {"platform", "MT4"},
                                        {"ttl_sec", 100}});
  relay.ack(Object{{"channel", "A"}, {"id", id}, {"client", "R1"}});
  relay.set_watch(Object{{"channel", "A"}, {"symbols", Array{"EURUSD", "GBPUSD"}}});
  // Trace: the touch lands at T0+10.7, so last_activity is 1700000011. The snapshot reads T0+11.7,
  // so now is 1700000012, and the 100-second event has 88.3 seconds left, reported as 88.
  clock.advance(10.7);
  activity.touch();
  clock.advance(1);
  EXPECT_EQ(
      dump(relay.monitor_snapshot()),
      R"({"ok":true,"version":"2.0.0","product":"Ostrel_v2","now":1700000012,"port":18765,)"
      R"("pending_total":1,"last_activity":1700000011,"status":"pending","channels":[)"
      R"({"channel":"A","pending":1,"events":[{"id":")" +
          id +
          R"(","event":"open","ticket":"7","symbol":"EURUSD","side":1,"lots":0.01,"magic":9,)"
          R"("platform":"MT4","created_at":1700000000,"expires_at":1700000100,"ttl_left_sec":88,)"
          R"("acked_by":["R1"],"acked_n":1}],"watch_count":2,"watch_updated_at":1700000000}]})");
  // Although R1 acknowledged it, the event is still counted.
  EXPECT_EQ(stats_channels(), R"({"A":1})");
}

TEST_F(ReportsTest, StatusReportKeepsTheOrderInWhichChannelsJoined) {
  publish("C", "open", 1);
  publish("a", "open", 1);
  publish("B", "open", 1);
  publish("C", "open", 2);
  // Join order, not name order: C comes first, and C's second event adds to its count without
  // moving it.
  EXPECT_EQ(stats_channels(), R"({"C":2,"a":1,"B":1})");
  // Emptied by acknowledgements, then published into again: now last.
  relay.ack(Object{
      {"channel", "a"},
      {"id", relay.pull("a", 1, "").find("events")->array()[0].object().find("id")->text()}});
  publish("a", "close", 1);
  EXPECT_EQ(stats_channels(), R"({"C":2,"B":1,"a":1})");
  // Replacing a channel's only event does not empty the channel.
  publish("B", "open", 1);
  EXPECT_EQ(stats_channels(), R"({"C":2,"B":1,"a":1})");
  // Emptied by expiry, then published into again: last as well.
  clock.advance(300);
  publish("C", "open", 3);
  EXPECT_EQ(stats_channels(), R"({"C":1})");
  publish("B", "open", 1);
  EXPECT_EQ(stats_channels(), R"({"C":1,"B":1})");
}

TEST_F(ReportsTest, ReportsPurgeEveryChannel) {
  publish("A", "open", 1, Object{{"ttl_sec", 30}});
  publish("B", "open", 1, Object{{"ttl_sec", 60}});
  clock.advance(30);
  // event_count does not purge: the event that expired at exactly 30 seconds is still counted
  // until a report runs.
  EXPECT_EQ(relay.event_count(), 2u);
  EXPECT_EQ(stats_channels(), R"({"B":1})");
  EXPECT_EQ(relay.event_count(), 1u);
  clock.advance(30);
  EXPECT_EQ(dump(relay.monitor_snapshot().find("channels")->array()), "[]");
  EXPECT_EQ(relay.event_count(), 0u);
}

// Names compare byte by byte: "10" sorts before "9", digits before upper case, upper before lower
// case, and multi-byte names last. The watch-only channel slots in by name, and "a", which has
// both, appears once.
TEST_F(ReportsTest, SnapshotListsChannelsByCodePoint) {
  for (const char* name :
       {"a", "B", "9", "10", "\xC3\xA9", "z", "\xF0\x9F\x98\x80", "\xEF\xBD\x81"})
    publish(name, "open", 1);
  relay.set_watch(Object{{"channel", "Watch"}});
  relay.set_watch(Object{{"channel", "a"}, {"symbols", Array{"X"}}});
  EXPECT_EQ(snapshot_channels(),
            (std::vector<std::string>{"10", "9", "B", "Watch", "a", "z", "\xC3\xA9", "\xEF\xBD\x81",
                                      "\xF0\x9F\x98\x80"}));
}

TEST_F(ReportsTest, WatchOnlyChannels) {
  relay.set_watch(Object{{"channel", "W"}, {"symbols", Array{"A", "B"}}});
  relay.set_watch(Object{{"channel", "E"}});
  const Object snapshot = relay.monitor_snapshot();
  EXPECT_EQ(
      dump(*snapshot.find("channels")),
      R"([{"channel":"E","pending":0,"events":[],"watch_count":0,"watch_updated_at":1700000000},)"
      R"({"channel":"W","pending":0,"events":[],"watch_count":2,"watch_updated_at":1700000000}])");
  EXPECT_EQ(*snapshot.find("status"), Value("idle"));
  // Watch records alone do not put a channel in the status report.
  EXPECT_EQ(stats_channels(), "{}");
}

// Acknowledgements from two clients leave both events pending in every count.
TEST_F(ReportsTest, AcknowledgedEventsStillCount) {
  const std::string id = publish("A", "open", 1);
  publish("A", "close", 2);
  for (const char* client : {"R1", "R2"})
    relay.ack(Object{{"channel", "A"}, {"id", id}, {"client", client}});
  EXPECT_EQ(stats_channels(), R"({"A":2})");
  const Object snapshot = relay.monitor_snapshot();
  EXPECT_EQ(*snapshot.find("pending_total"), Value(2));
  EXPECT_EQ(*snapshot.find("status"), Value("pending"));
  const Object a = snapshot_channel("A");
  EXPECT_EQ(*a.find("pending"), Value(2));
  EXPECT_EQ(dump(*a.find("events")->array()[0].object().find("acked_by")), R"(["R1","R2"])");
  EXPECT_EQ(*a.find("events")->array()[0].object().find("acked_n"), Value(2));
}

TEST_F(ReportsTest, EventsAreListedByCreationTimeWithOpenFirst) {
  const std::string close_now = publish("A", "close", 1);
  const std::string open_now = publish("A", "open", 2);
  // Two events share T0 and the third is stamped a second earlier. The earliest is listed first,
  // and of the equal times the open comes before the close, although the close was published
  // first.
  clock.advance(-1);
  const std::string earlier = publish("A", "close", 3);
  std::vector<std::string> ids;
  const Object channel = snapshot_channel("A");
  for (const Value& e : channel.find("events")->array())
    ids.push_back(e.object().find("id")->text());
  EXPECT_EQ(ids, (std::vector<std::string>{earlier, open_now, close_now}));
}

TEST_F(ReportsTest, TimeLeftIsTruncatedAndNeverNegative) {
  publish("A", "open", 1, Object{{"ttl_sec", 30}});
  // With a 30-second TTL, 0.2 s elapsed leaves 29.8, shown as 29; 29.5 s elapsed leaves 0.5, shown
  // as 0.
  const std::pair<double, int64_t> cases[] = {
      {0, 30}, {0.2, 29}, {20.9, 9}, {29.5, 0}, {29.999, 0}};
  for (const auto& [elapsed, left] : cases) {
    SCOPED_TRACE(elapsed);
    clock.set(T0 + elapsed);
    EXPECT_EQ(*snapshot_channel("A").find("events")->array()[0].object().find("ttl_left_sec"),
              Value(left));
  }
}

TEST_F(ReportsTest, NonFiniteLotsAreReportedAsStored) {
  // Lots given as text are stored as the non-finite numbers they spell and come back unchanged.
  publish("A", "open", 1, Object{{"lots", "nan"}});
  publish("A", "open", 2, Object{{"lots", "-Infinity"}});
  const Object channel = snapshot_channel("A");
  const Array& events = channel.find("events")->array();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::isnan(events[0].object().find("lots")->real()));
  EXPECT_EQ(events[1].object().find("lots")->real(), -std::numeric_limits<double>::infinity());
}

TEST_F(ReportsTest, IdleTimeLeft) {
  struct Case {
    int64_t idle;
    double since_activity;
    int64_t left;
  };
  // A negative idle time reports 0 left, like 0 does. At idle 60, exactly 60 seconds since the
  // last activity leaves 0.
  const Case cases[] = {{0, 5, 0},   {60, 0, 60},   {60, 0.3, 59}, {60, 10.5, 49},
                        {60, 60, 0}, {60, 1000, 0}, {-5, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idle);
    SCOPED_TRACE(c.since_activity);
    runtime.idle_sec = c.idle;
    // Each case resets the clock and touches activity, so the elapsed time is exactly
    // since_activity.
    clock.set(T0);
    activity.touch();
    clock.advance(c.since_activity);
    const Object report = relay.stats();
    EXPECT_EQ(*report.find("idle_sec"), Value(c.idle));
    EXPECT_EQ(*report.find("idle_left_sec"), Value(c.left));
  }
}

TEST_F(ReportsTest, RuntimeParametersAreReportedAsApplied) {
  runtime.default_ttl_sec = 7200;  // above the maximum: reported as is
  runtime.max_ttl_sec = 3600;
  const Object report = relay.stats();
  EXPECT_EQ(*report.find("default_ttl_sec"), Value(7200));
  EXPECT_EQ(*report.find("max_ttl_sec"), Value(3600));
}

TEST_F(ReportsTest, PortFromTheAppliedSettings) {
  // Text with spaces is trimmed and a whole-valued real converts; only the unconvertible text
  // falls back to the default port.
  const std::pair<Value, int64_t> cases[] = {
      {Value("18765"), 18765}, {Value(18765.0), 18765}, {Value(2000), 2000},
      {Value(" 3000 "), 3000}, {Value("abc"), 18765},  // cannot come from start-up; falls back
                                                       // quietly
  };
  for (const auto& [port, expected] : cases) {
    SCOPED_TRACE(dump(port));
    runtime.cfg = std::make_shared<const app::HubSettings>(
        app::HubSettings{{"host", "127.0.0.1"}, {"port", port}});
    EXPECT_EQ(*relay.stats().find("port"), Value(expected));
    EXPECT_EQ(*relay.monitor_snapshot().find("port"), Value(expected));
  }
  // Settings with no port key fall back as well.
  runtime.cfg = std::make_shared<const app::HubSettings>(app::HubSettings{{"host", "127.0.0.1"}});
  EXPECT_EQ(*relay.stats().find("port"), Value(18765));
}

}  // namespace
}  // namespace ostrel::store
