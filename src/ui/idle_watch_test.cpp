#include "ui/idle_watch.h"

#include <gtest/gtest.h>

#include "store/clock.h"

namespace ostrel::ui {
namespace {

TEST(IdleWatch, OffNeverFires) {
  store::FakeClock clock;
  const double last = clock.now();
  IdleWatch w;
  clock.advance(1e6);
  EXPECT_EQ(w.next(0, clock.now(), last).kind, IdleStep::off);
  EXPECT_FALSE(w.fired());
}

TEST(IdleWatch, WaitsForTheRestThenFiresOnceAtTheDeadline) {
  store::FakeClock clock;
  const double last = clock.now();
  IdleWatch w;

  clock.advance(4.0);
  IdleStep step = w.next(10, clock.now(), last);
  EXPECT_EQ(step.kind, IdleStep::wait);
  EXPECT_DOUBLE_EQ(step.wait_seconds, 6.0);

  clock.advance(6.0);  // exactly the idle time: that is enough
  EXPECT_EQ(w.next(10, clock.now(), last).kind, IdleStep::exit);
  EXPECT_TRUE(w.fired());

  clock.advance(100.0);
  EXPECT_EQ(w.next(10, clock.now(), last).kind, IdleStep::off);
}

TEST(IdleWatch, ActivityMovesTheDeadline) {
  store::FakeClock clock;
  double last = clock.now();
  IdleWatch w;
  clock.advance(9.0);
  last = clock.now() - 1.0;  // a request came in a second ago
  IdleStep step = w.next(10, clock.now(), last);
  EXPECT_EQ(step.kind, IdleStep::wait);
  EXPECT_DOUBLE_EQ(step.wait_seconds, 9.0);
  EXPECT_FALSE(w.fired());
}

TEST(IdleWatch, TurningItOnLaterCountsFromTheLastActivity) {
  store::FakeClock clock;
  const double last = clock.now();
  IdleWatch w;
  clock.advance(30.0);
  EXPECT_EQ(w.next(0, clock.now(), last).kind, IdleStep::off);
  // A save turns it on with 20 s: already past, so it fires at once.
  EXPECT_EQ(w.next(20, clock.now(), last).kind, IdleStep::exit);
}

}  // namespace
}  // namespace ostrel::ui
