#pragma once
// Everything one running hub owns, created by main (or by a test) and handed
// to whoever needs it.  Members are declared in dependency order.

#include "app/runtime.h"
#include "http/activity_clock.h"
#include "http/service.h"
#include "store/clock.h"
#include "store/relay.h"

namespace ostrel::app {

struct Hub {
  explicit Hub(const store::Clock& c) : clock(c) {}

  const store::Clock& clock;
  Runtime runtime;
  http::ActivityClock activity{clock};
  store::Relay relay{clock, runtime, activity};
  http::Service service{relay, activity};
};

}  // namespace ostrel::app
