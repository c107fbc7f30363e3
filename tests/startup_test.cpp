// The program's start through the real binary: command line, settings file,
// ports and hosts, and runs without console streams.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/hub_process.h"
#include "support/raw_http.h"

namespace ostrel::test {
namespace {

// The port the program falls back to when the chosen port is out of range;
// PortsOutsideTheRangeFallBackToTheDefault skips its cases when another process holds it.
constexpr uint16_t kDefaultPort = 18765;

// Builds a settings file whose only key is the port, e.g. 18765 gives {"port": 18765}.
std::string settings_with_port(uint16_t port) { return "{\"port\": " + std::to_string(port) + "}"; }

// Rewrites the port's decimal digits in the full-width form named on the line below, three bytes
// per digit.
std::string full_width(uint16_t n) {
  std::string s;
  for (char c : std::to_string(n)) {
    s += "\xEF\xBC";
    // The last byte is 0x90 plus the digit's value, so '7' gives 0x97 after the two fixed bytes.
    s += static_cast<char>(0x90 + (c - '0'));  // U+FF10 + digit
  }
  return s;
}

// Puts each argument in brackets so an empty argument still shows in a trace, e.g. {"--host", ""}
// gives "[--host] [] ".
std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += "[" + a + "] ";
  return s;
}

// Ends a healthy headless hub through the exit route; returns its exit code.
std::optional<int> shut_down(HubProcess& hub, uint16_t port) {
  // The reply is ignored; the child's own exit within 10 seconds is what counts.
  http_post(port, "/v1/shutdown", "");
  return hub.wait(10);
}

TEST(Startup, HelpAndVersionGoToStandardOutput) {
  HubProcess help, version;
  ASSERT_TRUE(help.ready() && version.ready()) << "OSTREL_HUB_BINARY must name the built program";
  EXPECT_EQ(help.run({"--help"}), 0);
  EXPECT_NE(help.out().find("OstrelHub local copy relay"), std::string::npos) << help.out();
  EXPECT_NE(help.out().find("no settings window"), std::string::npos) << help.out();
  EXPECT_EQ(help.err(), "");

  EXPECT_EQ(version.run({"--version"}), 0);
  EXPECT_EQ(version.out(), "OstrelHub 2.0.0\n");
  EXPECT_EQ(version.err(), "");
}

// Each case must exit 2 with usage text on standard error, nothing on standard output and no file
// added beside the program, even when a valid settings file names a free port.
TEST(Startup, RefusedCommandLinesExitTwoBeforeAnythingElse) {
  const std::vector<std::string> cases[] = {
      {"--port", "abc"},           {"--headless", "--port", "12ab"},
      {"--headless", "stray"},     {"--bogus"},
      {"--buffer-minutes", "nan"}, {"--max-buffer-minutes", "inf"},
      {"--headless", "--port"},    {"--idle-seconds", "1.5", "--headless"},
  };
  const uint16_t port = free_port();
  std::vector<std::unique_ptr<HubProcess>> hubs;
  // All eight children start before any is awaited, so their run times overlap.
  for (const auto& args : cases) {
    hubs.push_back(std::make_unique<HubProcess>());
    ASSERT_TRUE(hubs.back()->ready());
    hubs.back()->write_settings(settings_with_port(port));
    hubs.back()->start(args);
  }
  for (size_t i = 0; i < hubs.size(); ++i) {
    HubProcess& h = *hubs[i];
    SCOPED_TRACE(joined(cases[i]));
    EXPECT_EQ(h.wait(20), 2);
    EXPECT_EQ(h.out(), "");
    EXPECT_EQ(h.err().rfind("Usage: OstrelHub [OPTIONS]\n", 0), 0u) << h.err();
    EXPECT_NE(h.err().find("error"), std::string::npos) << h.err();
    // The settings file and the binary copy are the only names left; folder_listing leaves out the
    // window module.
    EXPECT_EQ(h.folder_listing(), (std::vector<std::string>{"hub_settings.json", "ostrelhub"}));
  }
}

TEST(Startup, PortsOutsideTheRangeFallBackToTheDefault) {
  struct Case {
    std::string settings;  // with a valid port of its own where it names one
    std::vector<std::string> args;
  };
  const uint16_t other = free_port();
  const Case cases[] = {
      {settings_with_port(other), {"--port", "80"}},
      {settings_with_port(other), {"--port", "1023"}},
      {settings_with_port(other), {"--port", "65536"}},
      {"{\"port\": 80}", {}},
      {"{\"port\": \"abc\"}", {}},
  };
  // The cases run one after another because every one of them is expected to bind the same default
  // port.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings + " " + joined(c.args));
    if (!port_is_free(kDefaultPort)) GTEST_SKIP() << "port 18765 is taken on this machine";
    HubProcess hub;
    ASSERT_TRUE(hub.ready());
    hub.write_settings(c.settings);
    std::vector<std::string> args = c.args;
    args.push_back("--headless");
    hub.start(args);
    ASSERT_TRUE(hub.wait_healthy(kDefaultPort)) << hub.out() << hub.err();
    std::optional<json::Object> stats = get_object(kDefaultPort, "/v1/stats");
    ASSERT_TRUE(stats);
    EXPECT_EQ(whole_member(*stats, "port"), kDefaultPort);
    // An out-of-range option does not fall back to the file's valid port: only 18765 is bound.
    EXPECT_FALSE(can_connect("127.0.0.1", other));
    EXPECT_EQ(shut_down(hub, kDefaultPort), 0);
    // Shutting down through the exit route writes nothing to either stream.
    EXPECT_EQ(hub.out() + hub.err(), "");  // silently
  }
}

// A port given on the command line wins over the file's port, and the range ends 1024 and 65535
// are both accepted.
TEST(Startup, PortsInTheRangeAreUsedAsGiven) {
  const uint16_t file_port = free_port();
  uint16_t option_port = free_port();
  while (option_port == file_port) option_port = free_port();

  struct Case {
    std::vector<std::string> args;
    uint16_t expected;
  };
  std::vector<Case> cases = {
      {{}, file_port},
      {{"--port", std::to_string(option_port)}, option_port},
  };
  std::vector<std::unique_ptr<HubProcess>> hubs;
  // Every folder gets the same file port, so the option case must also beat the file.
  for (Case& c : cases) {
    hubs.push_back(std::make_unique<HubProcess>());
    ASSERT_TRUE(hubs.back()->ready());
    hubs.back()->write_settings(settings_with_port(file_port));
    c.args.push_back("--headless");
  }
  // One at a time where they share a port.
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(joined(cases[i].args));
    HubProcess& h = *hubs[i];
    h.start(cases[i].args);
    ASSERT_TRUE(h.wait_healthy(cases[i].expected)) << h.out() << h.err();
    EXPECT_EQ(
        whole_member(get_object(cases[i].expected, "/v1/stats").value_or(json::Object{}), "port"),
        cases[i].expected);
    EXPECT_EQ(shut_down(h, cases[i].expected), 0);
  }

  // Full-width digits and the edges of the range.
  for (uint16_t edge : {uint16_t{1024}, uint16_t{65535}, option_port}) {
    SCOPED_TRACE(edge);
    if (!port_is_free(edge)) continue;  // taken on this machine; nothing to learn
    HubProcess h;
    ASSERT_TRUE(h.ready());
    h.start(
        {"--headless", "--port", edge == option_port ? full_width(edge) : std::to_string(edge)});
    ASSERT_TRUE(h.wait_healthy(edge)) << h.out() << h.err();
    EXPECT_EQ(shut_down(h, edge), 0);
    EXPECT_EQ(h.folder_listing(),
              std::vector<std::string>{"ostrelhub"});  // a run writes no settings
  }
}

// An empty --host value keeps the host from the file, while a non-empty one replaces it.
TEST(Startup, EmptyHostOptionKeepsTheFilesHost) {
  const uint16_t port = free_port();
  HubProcess keep;
  ASSERT_TRUE(keep.ready());
  keep.write_settings("{\"host\": \"127.0.0.2\", \"port\": " + std::to_string(port) + "}");
  keep.start({"--headless", "--host", ""});
  bool up = false;
  for (int i = 0; i < 400 && keep.running() && !(up = can_connect("127.0.0.2", port)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(up) << keep.out() << keep.err();
  EXPECT_FALSE(can_connect("127.0.0.1", port));
  keep.send_signal(SIGTERM);
  EXPECT_EQ(keep.wait(10), 0);

  HubProcess replace;
  ASSERT_TRUE(replace.ready());
  replace.write_settings("{\"host\": \"127.0.0.2\", \"port\": " + std::to_string(port) + "}");
  replace.start({"--headless", "--host", "127.0.0.1"});
  ASSERT_TRUE(replace.wait_healthy(port)) << replace.out() << replace.err();
  EXPECT_FALSE(can_connect("127.0.0.2", port));
  EXPECT_EQ(shut_down(replace, port), 0);
}

// The working folder is set to a second folder whose settings name another port; only the file
// beside the binary may take effect.
TEST(Startup, SettingsAreReadBesideTheProgramNotInTheCurrentFolder) {
  const uint16_t beside = free_port();
  uint16_t elsewhere = free_port();
  while (elsewhere == beside) elsewhere = free_port();
  HubProcess hub, other_folder;
  ASSERT_TRUE(hub.ready() && other_folder.ready());
  hub.write_settings(settings_with_port(beside));
  other_folder.write_settings(settings_with_port(elsewhere));
  hub.start({"--headless"}, SpawnOptions{{}, other_folder.dir(), false});
  ASSERT_TRUE(hub.wait_healthy(beside)) << hub.out() << hub.err();
  EXPECT_FALSE(can_connect("127.0.0.1", elsewhere));
  EXPECT_EQ(shut_down(hub, beside), 0);
}

// With descriptors 0 to 2 closed, a refused command line still exits 2, a failed bind exits 1 and
// a served run answers HTTP.
TEST(Startup, WithoutConsoleStreamsTheExitCodesStand) {
  const uint16_t port = free_port();
  SpawnOptions no_console;
  no_console.close_std_streams = true;

  HubProcess refused, failed, served;
  ASSERT_TRUE(refused.ready() && failed.ready() && served.ready());
  refused.start({"--port", "abc"}, no_console);
  // The program cannot bind this address, so it ends with code 1.
  failed.start({"--headless", "--host", "192.0.2.1"}, no_console);
  served.start({"--headless", "--port", std::to_string(port)}, no_console);
  EXPECT_EQ(refused.wait(20), 2);
  EXPECT_EQ(failed.wait(20), 1);
  ASSERT_TRUE(served.wait_healthy(port));
  // Requests are answered although the standard descriptors were closed.
  EXPECT_EQ(http_get(port, "/v1/stats").status, 200);
  EXPECT_EQ(shut_down(served, port), 0);
}

TEST(Startup, ASecondHubHereStartsAsIfAlone) {
  // There is no guard outside Windows: the second start simply cannot bind.
  const uint16_t port = free_port();
  HubProcess first, second;
  ASSERT_TRUE(first.ready() && second.ready());
  first.start({"--headless", "--port", std::to_string(port)});
  ASSERT_TRUE(first.wait_healthy(port));
  // The second run exits 1 with the bind error, starting with "[Errno ", on standard output, and
  // the first run keeps serving.
  EXPECT_EQ(second.run({"--headless", "--port", std::to_string(port)}), 1);
  EXPECT_EQ(second.out().rfind("[Errno ", 0), 0u) << second.out();
  EXPECT_EQ(second.out().find("already running"), std::string::npos);
  EXPECT_TRUE(first.running());
  EXPECT_EQ(shut_down(first, port), 0);
}

// Without --headless, the command-line idle option is ignored: the file turns idle exit off, so
// the stats report idle_sec 0.
TEST(Startup, WindowModeTakesItsIdleSettingsFromTheFileAlone) {
  const uint16_t port = free_port();
  HubProcess hub;
  ASSERT_TRUE(hub.ready());
  hub.write_settings(settings_with_port(port));  // idle exit off
  hub.start({"--idle-seconds", "30"}, SpawnOptions{{"QT_QPA_PLATFORM=offscreen"}, {}, false});
  // A run that ended with no window module beside its copy means a build without a window, so the
  // test skips instead of failing.
  if (!hub.wait_healthy(port, 20)) {
    if (!hub.running() && !hub.has_window_module())
      GTEST_SKIP() << "this build has no window: " << hub.err();
    FAIL() << "the window mode did not start serving: " << hub.err();
  }
  std::optional<json::Object> stats = get_object(port, "/v1/stats");
  ASSERT_TRUE(stats);
  EXPECT_EQ(whole_member(*stats, "idle_sec"), 0);
  EXPECT_EQ(shut_down(hub, port), 0);
}

// The module is removed from the copy's folder, while the working folder and the library path
// point at a folder that keeps its own copy.
TEST(Startup, WindowModeWithoutTheWindowModuleBesideItExitsTwoWithOneLine) {
  // The module in the current folder and on the library path does not count:
  // code is loaded from the program's own folder only.
  const uint16_t port = free_port();
  HubProcess hub, elsewhere;
  ASSERT_TRUE(hub.ready() && elsewhere.ready());
  hub.remove_window_module();
  hub.write_settings(settings_with_port(port));
  hub.start(
      {}, SpawnOptions{{"QT_QPA_PLATFORM=offscreen", "LD_LIBRARY_PATH=" + elsewhere.dir().string()},
                       elsewhere.dir(),
                       false});
  EXPECT_EQ(hub.wait(20), 2);
  EXPECT_EQ(hub.out(), "");
  const std::string err = hub.err();
  // Exactly one line: the first newline is the last character.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  EXPECT_NE(err.find("--headless"), std::string::npos) << err;
  EXPECT_FALSE(can_connect("127.0.0.1", port));
}

}  // namespace
}  // namespace ostrel::test
