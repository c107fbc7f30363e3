/*
 * Time left is idle_sec minus the time since last_activity; at zero or below it reports exit once,
 * then off.
 */
#include "ui/idle_watch.h"

namespace ostrel::ui {

IdleStep IdleWatch::next(int64_t idle_sec, double now, double last_activity) {
  if (fired_ || idle_sec <= 0) return {IdleStep::off, 0.0};
  const double left = static_cast<double>(idle_sec) - (now - last_activity);
  if (left <= 0.0) {
    fired_ = true;
    return {IdleStep::exit, 0.0};
  }
  return {IdleStep::wait, left};
}

}  // namespace ostrel::ui
