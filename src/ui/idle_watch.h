#pragma once
// The automatic exit after a time without client activity, as a deadline
// rather than a polling loop: the view arms one timer for the delay this
// returns and asks again when it fires or when the settings change.
//
// Thread safety: none; used on the window thread.

#include <cstdint>

namespace ostrel::ui {

struct IdleStep {
  enum Kind { off, wait, exit } kind = off;
  double wait_seconds = 0.0;  // for wait: how long until the deadline, > 0
};

class IdleWatch {
 public:
  // idle_sec: the applied idle time, 0 = off.  now and last_activity: seconds
  // on the hub's clock.  Returns exit once, when at least idle_sec have passed
  // since last_activity; off ever after, and while the exit is off.
  IdleStep next(int64_t idle_sec, double now, double last_activity);

  bool fired() const { return fired_; }

 private:
  bool fired_ = false;
};

}  // namespace ostrel::ui
