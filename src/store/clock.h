#pragma once
// The wall clock, injected so that tests can set "now" to the instant.

#include <atomic>
#include <chrono>

namespace ostrel::store {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since the Unix epoch, with sub-second resolution.  Thread-safe.
  virtual double now() const = 0;
};

// The system's wall clock (not a monotonic one: setting the machine's clock
// moves every expiry with it).
class SystemClock final : public Clock {
 public:
  double now() const override {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
  }
};

// A clock that stands still until a test moves it.  Thread-safe.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(double start = 1'700'000'000.0) : now_(start) {}
  double now() const override { return now_.load(); }
  void set(double t) { now_.store(t); }
  void advance(double seconds) { now_.store(now_.load() + seconds); }

 private:
  std::atomic<double> now_;
};

}  // namespace ostrel::store
