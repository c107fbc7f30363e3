// The headless run through the real binary: how it ends (exit request,
// interrupts, idle time, start failures) and the lifetimes it applies.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <thread>

#include "support/hub_process.h"
#include "support/raw_http.h"

namespace ostrel::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string port_text(uint16_t p) { return std::to_string(p); }

// A hub started headless on its own free port.
struct Running {
  // Each Running gets its own HubProcess and a free port when it is built.
  std::unique_ptr<HubProcess> hub = std::make_unique<HubProcess>();
  uint16_t port = free_port();
};

std::vector<Running> start_all(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& setups) {
  // All hubs are started before any test waits on one, so their start-up times overlap.
  std::vector<Running> all(setups.size());
  for (size_t i = 0; i < setups.size(); ++i) {
    Running& r = all[i];
    EXPECT_TRUE(r.hub->ready());
    std::string settings = setups[i].first;
    // Each runs on its own port, named by the settings file.
    settings.insert(1, "\"port\": " + port_text(r.port) + (settings.size() > 2 ? ", " : ""));
    r.hub->write_settings(settings);
    std::vector<std::string> args = setups[i].second;
    // Every hub in this file runs headless.
    args.push_back("--headless");
    r.hub->start(args);
  }
  return all;
}

TEST(HeadlessRun, StartFailureWritesTheErrorAloneAndExitsOne) {
  // A port held by a listening socket of this test.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // sin_port is left at zero, so the system picks the port; getsockname then reads it back.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  const uint16_t taken = ntohs(addr.sin_port);

  // Two start failures: a port this test already listens on, and a host that is not on this
  // machine.
  const std::vector<std::string> cases[] = {
      {"--headless", "--port", port_text(taken)},
      {"--headless", "--host", "192.0.2.1", "--port",
       port_text(free_port())},  // not an address of this machine
  };
  // The whole stdout must be one line of the form "[Errno N] text".
  const std::regex one_error_line(R"(\[Errno \d+\] [^\n]+\n)");
  for (const auto& args : cases) {
    std::string trace;
    for (const std::string& a : args) trace += a + " ";
    SCOPED_TRACE(trace);
    HubProcess hub;
    ASSERT_TRUE(hub.ready());
    // run waits for the process and returns its exit code.
    EXPECT_EQ(hub.run(args), 1);
    EXPECT_TRUE(std::regex_match(hub.out(), one_error_line)) << hub.out();
    EXPECT_EQ(hub.err(), "");
  }
  ::close(holder);
}

TEST(HeadlessRun, ExitRequestEndsTheProcessWithZero) {
  HubProcess hub;
  ASSERT_TRUE(hub.ready());
  const uint16_t port = free_port();
  hub.start({"--headless", "--port", port_text(port)});
  ASSERT_TRUE(hub.wait_healthy(port)) << hub.out() << hub.err();
  // The exit request needs no JSON body.
  RawReply r = http_post(port, "/v1/shutdown", "not json");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true,"shutdown":true})");
  EXPECT_EQ(hub.wait(5), 0);
  EXPECT_EQ(hub.out() + hub.err(), "");  // a normal run prints nothing
  // After the exit the port no longer accepts connections.
  EXPECT_FALSE(can_connect("127.0.0.1", port));
}

TEST(HeadlessRun, InterruptsStopTheServiceAndExitZero) {
  const int signals[] = {SIGINT, SIGTERM};
  // Two hubs start together, one for each signal.
  std::vector<Running> hubs = start_all({{"{}", {}}, {"{}", {}}});
  for (size_t i = 0; i < hubs.size(); ++i) {
    SCOPED_TRACE(signals[i]);
    Running& r = hubs[i];
    ASSERT_TRUE(r.hub->wait_healthy(r.port)) << r.hub->out() << r.hub->err();
    r.hub->send_signal(signals[i]);
    EXPECT_EQ(r.hub->wait(10), 0);
    EXPECT_EQ(r.hub->out() + r.hub->err(), "");
  }
}

TEST(HeadlessRun, IdleSettingsFromTheFileAndTheCommandLine) {
  struct Case {
    std::string settings;
    std::vector<std::string> args;
    int64_t idle_sec;
  };
  // The expected idle_sec: an option of 5 rises to 10, full-width digits read as 12, an option of
  // 0 or -3 turns idle off, the text "yes" enables it, and a non-numeric idle_seconds gives 45.
  const Case cases[] = {
      {"{}", {}, 0},
      {"{}", {"--idle-seconds", "5"}, 10},
      {"{}", {"--idle-seconds", "30"}, 30},
      {"{}", {"--idle-seconds", "１２"}, 12},
      {R"({"idle_enabled": true, "idle_seconds": 45})", {}, 45},
      {R"({"idle_enabled": true, "idle_seconds": 45})", {"--idle-seconds", "0"}, 0},
      {R"({"idle_enabled": true, "idle_seconds": 45})", {"--idle-seconds", "-3"}, 0},
      {R"({"idle_enabled": "yes", "idle_seconds": 20})", {}, 20},
      {R"({"idle_enabled": false, "idle_seconds": 100})", {}, 0},
      {R"({"idle_enabled": true, "idle_seconds": "abc"})", {}, 45},
  };
  std::vector<std::pair<std::string, std::vector<std::string>>> setups;
  for (const Case& c : cases) setups.emplace_back(c.settings, c.args);
  std::vector<Running> hubs = start_all(setups);
  for (size_t i = 0; i < hubs.size(); ++i) {
    SCOPED_TRACE(cases[i].settings + " " + (cases[i].args.empty() ? "" : cases[i].args[1]));
    Running& r = hubs[i];
    ASSERT_TRUE(r.hub->wait_healthy(r.port)) << r.hub->out() << r.hub->err();
    std::optional<json::Object> stats = get_object(r.port, "/v1/stats");
    ASSERT_TRUE(stats);
    EXPECT_EQ(whole_member(*stats, "idle_sec"), cases[i].idle_sec);
    r.hub->send_signal(SIGTERM);
    EXPECT_EQ(r.hub->wait(10), 0);
  }
}

TEST(HeadlessRun, IdleTimeEndsTheRunAndRequestsPostponeIt) {
  // a: idle 10 from the option; b: 3 from the file, raised to 10; c: as a,
  // but a request half way through moves its deadline.
  std::vector<Running> hubs = start_all({{"{}", {"--idle-seconds", "10"}},
                                         {R"({"idle_enabled": true, "idle_seconds": 3})", {}},
                                         {"{}", {"--idle-seconds", "10"}}});
  for (Running& r : hubs) ASSERT_TRUE(r.hub->wait_healthy(r.port)) << r.hub->out() << r.hub->err();
  // The timer starts after the health checks, the last requests hubs a and b receive.
  const Clock::time_point healthy = Clock::now();  // the health checks were the last activity

  // After 5 s hub c gets one request, which should move its deadline to about 15 s.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  Running& c = hubs[2];
  ASSERT_EQ(http_get(c.port, "/v1/health").status, 200);
  const Clock::time_point poked = Clock::now();

  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(hubs[i].hub->wait(30), 0) << i;
    EXPECT_EQ(hubs[i].hub->out() + hubs[i].hub->err(), "");
  }
  const double a_b_after = std::chrono::duration<double>(Clock::now() - healthy).count();
  // Both hubs must last at least the 10 s idle time; 9.5 leaves room for the clock's start being
  // taken after the hubs' last activity.
  EXPECT_GE(a_b_after, 9.5);  // never before the idle time
  EXPECT_TRUE(c.hub->running()) << "the request at 5 s must keep it until about 15 s";

  EXPECT_EQ(c.hub->wait(30), 0);
  // Hub c must outlive its request by the same margin.
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - poked).count(), 9.5);
}

TEST(HeadlessRun, LifetimesFromTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    const char* publish;  // body of the publish
    int64_t ttl_sec;      // as the pull reply shows it
    int64_t default_ttl_sec;
    int64_t max_ttl_sec;
  };
  const char* long_ttl = R"({"channel": "c", "event": "open", "ticket": "1", "ttl_sec": 99999})";
  const char* no_ttl = R"({"channel": "c", "event": "open", "ticket": "1"})";
  // Each case pairs options with the reported lifetimes. A max of 0.5 minutes caps a long ttl at
  // 60 s. A buffer of 0 reports a default of 30 s. With a buffer of 90 the default of 5400 s is
  // reported but cut to the 3600 s max at publishing. Options may use the "=" form.
  const Case cases[] = {
      {{"--max-buffer-minutes", "0.5"}, long_ttl, 60, 300, 60},
      {{"--max-buffer-minutes", "2"}, long_ttl, 120, 300, 120},
      {{}, long_ttl, 3600, 300, 3600},
      {{"--buffer-minutes", "0"}, no_ttl, 30, 30, 3600},
      {{"--buffer-minutes", "2"}, no_ttl, 120, 120, 3600},
      {{"--buffer-minutes", "90"},
       no_ttl,
       3600,
       5400,
       3600},  // the default is bounded at publishing
      {{"--max-buffer-minutes=90", "--buffer-minutes=75"}, no_ttl, 4500, 4500, 5400},
  };
  std::vector<std::pair<std::string, std::vector<std::string>>> setups;
  for (const Case& c : cases) setups.emplace_back("{}", c.args);
  std::vector<Running> hubs = start_all(setups);
  for (size_t i = 0; i < hubs.size(); ++i) {
    const Case& c = cases[i];
    Running& r = hubs[i];
    SCOPED_TRACE(c.args.empty() ? std::string("defaults")
                                : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    ASSERT_TRUE(r.hub->wait_healthy(r.port)) << r.hub->out() << r.hub->err();
    std::optional<json::Object> stats = get_object(r.port, "/v1/stats");
    ASSERT_TRUE(stats);
    EXPECT_EQ(whole_member(*stats, "default_ttl_sec"), c.default_ttl_sec);
    EXPECT_EQ(whole_member(*stats, "max_ttl_sec"), c.max_ttl_sec);

    std::optional<json::Object> published = post_object(r.port, "/v1/publish", c.publish);
    ASSERT_TRUE(published);
    std::optional<json::Object> pulled = get_object(r.port, "/v1/pull?channel=c");
    ASSERT_TRUE(pulled);
    const json::Value* events = pulled->find("events");
    ASSERT_TRUE(events && events->is_array() && events->array().size() == 1u);
    // The pulled event shows the ttl the hub applied, not the one published.
    EXPECT_EQ(whole_member(events->array()[0].object(), "ttl_sec"), c.ttl_sec);

    // The run is ended by an exit request with an empty body, and must then exit with 0.
    http_post(r.port, "/v1/shutdown", "");
    EXPECT_EQ(r.hub->wait(10), 0);
  }
}

}  // namespace
}  // namespace ostrel::test
