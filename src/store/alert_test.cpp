/*
 * Exercises the relay's UI alert slot under a fake clock. set_ui_alert stores a message with an
 * end time of now plus at least three seconds, bumps a sequence number and returns that number in
 * its reply. peek_ui_alert gives the message out only before that time and only when it is not
 * empty. The fixture builds a Relay over the clock, and peek_at moves the time before each look.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime.h"
#include "http/activity_clock.h"
#include "json/writer.h"
#include "store/clock.h"
#include "store/relay.h"

namespace ostrel::store {
namespace {

const char* const kDuplicate = "すでに起動中です（二重起動を検出しました）";

class AlertTest : public ::testing::Test {
 protected:
  static constexpr double T0 = 1'700'000'000.0;

  // Members initialize in declaration order, so clock, runtime and activity must stay above relay,
  // which is built from them.
  FakeClock clock{T0};
  app::Runtime runtime;
  http::ActivityClock activity{clock};
  Relay relay{clock, runtime, activity};

  std::optional<std::string> peek_at(double t) {
    clock.set(t);
    return relay.peek_ui_alert();
  }
};

TEST_F(AlertTest, NothingBeforeTheFirstAlert) {
  EXPECT_EQ(relay.peek_ui_alert(), std::nullopt);
  EXPECT_EQ(relay.ui_alert_seq(), 0);
}

TEST_F(AlertTest, ReplyCarriesTheNewSequenceNumber) {
  EXPECT_EQ(json::write_compact(json::Value(relay.set_ui_alert(kDuplicate, 12.0))),
            R"({"ok":true,"alert":true,"seq":1})");
  EXPECT_EQ(json::write_compact(json::Value(relay.set_ui_alert("again", 12.0))),
            R"({"ok":true,"alert":true,"seq":2})");
  EXPECT_EQ(relay.ui_alert_seq(), 2);
}

TEST_F(AlertTest, MessageIsGivenOutWhileItsTimeLasts) {
  struct Case {
    const char* name;
    double hold;
    double shown_for;  // the message is given out before T0 + shown_for, not at it
  };
  // The end time is now + max(3, hold): 1 and -50 both become 3, while 3.5 and 12 are kept.
  const Case cases[] = {
      {"duplicate start", 12.0, 12.0},
      {"a short hold is raised to 3 seconds", 1.0, 3.0},
      {"negative hold", -50.0, 3.0},
      {"3.5", 3.5, 3.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock is reset for each case because each set_ui_alert takes its end time from the
    // current reading.
    clock.set(T0);
    relay.set_ui_alert(kDuplicate, c.hold);
    EXPECT_EQ(peek_at(T0), kDuplicate);
    EXPECT_EQ(peek_at(T0 + c.shown_for - 0.001), kDuplicate);
    // The check is until <= now, so the exact end instant already yields nothing.
    EXPECT_EQ(peek_at(T0 + c.shown_for), std::nullopt);
    EXPECT_EQ(peek_at(T0 + c.shown_for + 100), std::nullopt);  // stays stored, no longer given out
  }
}

TEST_F(AlertTest, DefaultHoldIsTenSeconds) {
  relay.set_ui_alert("m");
  EXPECT_EQ(peek_at(T0 + 9.9), "m");
  EXPECT_EQ(peek_at(T0 + 10), std::nullopt);
}

TEST_F(AlertTest, NewAlertReplacesTheShownOne) {
  relay.set_ui_alert("first", 12.0);
  EXPECT_EQ(peek_at(T0 + 5), "first");
  relay.set_ui_alert("second", 12.0);
  EXPECT_EQ(relay.ui_alert_seq(), 2);
  // The second alert, set at T0 + 5 with a 12 s hold, ends at T0 + 17.
  EXPECT_EQ(peek_at(T0 + 16.9), "second");
  EXPECT_EQ(peek_at(T0 + 17), std::nullopt);
  // A later, shorter alert shortens the time as well: the slot is replaced whole.
  clock.set(T0 + 20);
  relay.set_ui_alert("third", 3.0);
  EXPECT_EQ(peek_at(T0 + 22.9), "third");
  EXPECT_EQ(peek_at(T0 + 23), std::nullopt);
}

TEST_F(AlertTest, EmptyMessageIsNotGivenOut) {
  relay.set_ui_alert("", 12.0);
  EXPECT_EQ(relay.peek_ui_alert(), std::nullopt);
  // An empty message still takes a sequence number.
  EXPECT_EQ(relay.ui_alert_seq(), 1);
}

TEST_F(AlertTest, EveryAlertFromAnyThreadTakesItsOwnNumber) {
  constexpr int kThreads = 4;
  constexpr int kEach = 250;
  std::vector<std::vector<int64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        seen[t].push_back(relay.set_ui_alert("m", 12.0).find("seq")->whole());
        (void)relay.peek_ui_alert();
      }
    });
  for (std::thread& th : threads) th.join();
  // Numbers run from 1 to 1000, and the extra slot lets each number index its own entry. Each
  // number appearing once, with the final count matching, shows that no increment is lost or
  // repeated across threads.
  std::vector<bool> taken(kThreads * kEach + 1, false);
  for (const auto& numbers : seen)
    for (int64_t n : numbers) {
      ASSERT_GE(n, 1);
      ASSERT_LE(n, kThreads * kEach);
      EXPECT_FALSE(taken[n]) << n;
      taken[n] = true;
    }
  EXPECT_EQ(relay.ui_alert_seq(), kThreads * kEach);
}

}  // namespace
}  // namespace ostrel::store
