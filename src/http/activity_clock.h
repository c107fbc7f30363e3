#pragma once
// The activity clock: when a client last talked to the hub.  Set by every GET
// and POST and by each successful server start; read by the reports and both
// idle exits.  Lock-free.

#include <atomic>

#include "store/clock.h"

namespace ostrel::http {

class ActivityClock {
 public:
  explicit ActivityClock(const store::Clock& clock) : clock_(clock), last_(clock.now()) {}
  void touch() { last_.store(clock_.now(), std::memory_order_relaxed); }
  double last() const { return last_.load(std::memory_order_relaxed); }

 private:
  const store::Clock& clock_;
  std::atomic<double> last_;
};

}  // namespace ostrel::http
