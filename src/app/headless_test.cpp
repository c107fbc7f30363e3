/*
 * Tests the headless run and its wait loop, with a system clock where real timing matters and a
 * FakeClock where the test moves time itself. Captured backs a FILE* with a temporary file so
 * printed text can be read back and compared. Servers bind port 0 so the system picks a free port,
 * and helper threads stop the service or move the clock while the test thread waits.
 */
#include "app/headless.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "app/settings.h"
#include "store/clock.h"

namespace ostrel::app {
namespace {

using namespace std::chrono_literals;

// Captures what run_headless prints, in a file of the temporary folder.
class Captured {
 public:
  Captured() {
    // Two random draws in the name keep concurrent test runs from sharing a capture file.
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("ostrel_capture_" + std::to_string(rd()) + std::to_string(rd()) + ".txt");
    // "w+b" truncates and allows reading back through the same handle.
    f_ = std::fopen(path_.string().c_str(), "w+b");
  }
  ~Captured() {
    if (f_) std::fclose(f_);
    // The error_code overload keeps a failed removal from throwing in the destructor.
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  std::FILE* file() { return f_; }
  std::string text() {
    std::string s;
    // Writes leave the position at the end; rewinding reads everything written so far.
    std::rewind(f_);
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f_)) > 0) s.append(buf, n);
    return s;
  }

 private:
  std::filesystem::path path_;
  std::FILE* f_ = nullptr;
};

HubSettings settings_with(std::string host, int64_t port) {
  HubSettings cfg = default_settings();
  cfg.set("host", std::move(host));
  cfg.set("port", port);
  return cfg;
}

void wait_until_serving(Hub& hub) {
  // Polls every 10 ms, up to 500 times, so about five seconds before failing.
  for (int i = 0; i < 500 && !hub.service.server_running(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(hub.service.server_running());
}

TEST(Headless, StartFailurePrintsTheErrorAloneAndGivesOne) {
  store::SystemClock clock;
  Hub holder(clock);
  ASSERT_EQ(holder.service.start_server("127.0.0.1", 0), "");
  const int64_t taken = holder.service.bound_port();

  struct Case {
    std::string host;
    int64_t port;
  };
  // The first case's port is held open by `holder`; the second address is from a documentation
  // range and not assigned to this machine, so binding fails.
  const Case cases[] = {{"127.0.0.1", taken}, {"192.0.2.1", 18765}};  // in use; an address not here
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + ":" + std::to_string(c.port));
    Hub hub(clock);
    Captured out;
    EXPECT_EQ(run_headless(settings_with(c.host, c.port), hub, out.file()), 1);
    std::string text = out.text();
    ASSERT_GE(text.size(), 2u);
    // The only line break is the last character, so the error is exactly one line.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;  // one line
    EXPECT_EQ(text.rfind("[Errno ", 0), 0u) << text;
    EXPECT_FALSE(hub.service.server_running());
  }
}

TEST(Headless, AppliesTheSettingsAndEndsWithZeroWhenTheServiceStops) {
  store::SystemClock clock;
  Hub hub(clock);
  HubSettings cfg = settings_with("127.0.0.1", 0);
  cfg.set("buffer_minutes", 2.0);
  cfg.set("idle_enabled", true);
  cfg.set("idle_seconds", 3600);
  // Checks run from another thread once serving begins: 2.0 buffer minutes become a default
  // lifetime of 120 seconds.
  std::thread stopper([&hub] {
    wait_until_serving(hub);
    EXPECT_EQ(hub.runtime.default_ttl_sec.load(), 120);
    EXPECT_EQ(hub.runtime.idle_sec.load(), 3600);
    // Ending the run this way must still give exit code 0 and print nothing.
    hub.service.request_app_exit();  // as POST /v1/shutdown does
  });
  Captured out;
  EXPECT_EQ(run_headless(cfg, hub, out.file()), 0);
  stopper.join();
  EXPECT_EQ(out.text(), "");
  EXPECT_FALSE(hub.service.server_running());
}

TEST(Headless, WaitEndsOnceTheIdleTimeIsUsedUp) {
  store::FakeClock clock;
  Hub hub(clock);
  ASSERT_EQ(hub.service.start_server("127.0.0.1", 0), "");  // sets the activity clock
  hub.runtime.idle_sec.store(10);
  clock.advance(10);
  wait_while_serving(hub);                    // returns at once: the deadline has passed
  EXPECT_TRUE(hub.service.server_running());  // ending the run is the caller's job
}

TEST(Headless, ActivityMovesTheIdleDeadline) {
  store::FakeClock clock;
  Hub hub(clock);
  ASSERT_EQ(hub.service.start_server("127.0.0.1", 0), "");
  hub.runtime.idle_sec.store(1);  // below the floor on purpose: one real second per wait
  const double t0 = clock.now();

  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    wait_while_serving(hub);
    returned = true;
  });
  std::this_thread::sleep_for(200ms);
  // The fake clock moves while the waiter sleeps in real time; on waking near one second it
  // computes t0 + 1.9 minus t0 + 1.5, 0.4 seconds left, and sleeps again.
  clock.set(t0 + 0.9);
  hub.activity.touch();  // a request at t0 + 0.9: the deadline becomes t0 + 1.9
  clock.set(t0 + 1.5);
  std::this_thread::sleep_for(1300ms);  // past the first wake-up at about one second
  EXPECT_FALSE(returned.load());
  clock.set(t0 + 2.0);
  waiter.join();  // the next wake-up sees the new deadline passed
  EXPECT_TRUE(returned.load());
  hub.service.stop_server();
}

TEST(Headless, WaitEndsWhenTheServiceStops) {
  // With idle 0 there is no deadline and with 3600 it is far off, so in both cases only the stop
  // can end the wait.
  for (int64_t idle : {int64_t{0}, int64_t{3600}}) {
    SCOPED_TRACE(idle);
    store::SystemClock clock;
    Hub hub(clock);
    ASSERT_EQ(hub.service.start_server("127.0.0.1", 0), "");
    hub.runtime.idle_sec.store(idle);
    std::thread stopper([&hub] {
      std::this_thread::sleep_for(100ms);
      hub.service.stop_server();
    });
    wait_while_serving(hub);
    stopper.join();
    EXPECT_FALSE(hub.service.server_running());
  }
  store::SystemClock clock;
  Hub idle_hub(clock);
  wait_while_serving(idle_hub);  // no server at all: nothing to wait for
}

TEST(Headless, PrintLineWritesOneFlushedLine) {
  Captured out;
  // Multibyte UTF-8 goes out byte for byte, and empty text gives a bare line break.
  print_line(out.file(), "すでに");
  print_line(out.file(), "");
  EXPECT_EQ(out.text(), "すでに\n\n");
}

}  // namespace
}  // namespace ostrel::app
