/*
 * Tests the settings window's logic without a toolkit, using FakeHub and FakeView in place of
 * HubControl and WindowView. Window builds both fakes and a WindowLogic over them, then shows the
 * initial message, so each test starts where a real view would. Parameterised suites run
 * check_settings over refused and accepted field sets. The remaining tests drive apply_settings,
 * refresh_status, open_monitor and initial_fields and inspect what the fakes recorded. The PrintTo
 * overloads make gtest print records and fields readably when an expectation fails.
 */
#include "ui/window_logic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/constants.h"
#include "json/writer.h"
#include "ui/window_texts.h"

namespace ostrel {
namespace json {
// Readable failure output for records.
void PrintTo(const Object& o, std::ostream* os) { *os << write_compact(Value(o)); }
}  // namespace json

namespace ui {

// gtest finds this overload by argument-dependent lookup because it sits in FormFields' namespace.
void PrintTo(const FormFields& f, std::ostream* os) {
  *os << "{port=\"" << f.port << "\" hold=\"" << f.buffer_minutes
      << "\" idle=" << (f.idle_enabled ? "on" : "off") << " \"" << f.idle_seconds << "\"}";
}

namespace {

using app::HubSettings;

// A hub whose state the test sets, logging the calls that change anything.
class FakeHub final : public HubControl {
 public:
  // The fake starts running, so the status and monitor tests see a live hub unless they switch it
  // off.
  bool running = true;
  // The port is held as an int64_t, so it is a whole number as cfg_port reads it.
  HubSettings applied{{"port", int64_t{18765}}};
  size_t count = 0;
  std::optional<std::string> alert;
  int64_t seq = 0;
  std::string bind_error;  // what the next start_server returns
  // Only the calls that change state are logged, in order, and start carries its host:port, so one
  // vector check covers the apply, save, start sequence.
  std::vector<std::string> calls;
  std::vector<HubSettings> applied_records, saved_records;

  bool server_running() override { return running; }
  std::shared_ptr<const HubSettings> applied_settings() override {
    // Each call returns a new copy of applied, so a change a test makes shows on the next refresh.
    return std::make_shared<const HubSettings>(applied);
  }
  size_t event_count() override { return count; }
  std::optional<std::string> peek_ui_alert() override { return alert; }
  int64_t ui_alert_seq() override { return seq; }
  void apply_runtime_from_cfg(const HubSettings& cfg) override {
    calls.push_back("apply");
    applied_records.push_back(cfg);
    // Apply replaces the applied record, so a refresh after a save reads the new port.
    applied = cfg;
  }
  void save_settings(const HubSettings& cfg) override {
    calls.push_back("save");
    saved_records.push_back(cfg);
  }
  std::string start_server(const std::string& host, int64_t port) override {
    calls.push_back("start " + host + ":" + std::to_string(port));
    // The server runs exactly when bind_error is empty, so a failed start leaves the hub stopped.
    running = bind_error.empty();
    return bind_error;
  }

  // A new notice, as the alert slot records it.
  void notice(const std::string& text) {
    // Each notice sets the text and bumps the sequence; three notices leave seq at 3.
    alert = text;
    ++seq;
  }
};

class FakeView final : public WindowView {
 public:
  // The colour starts as COLOUR_MSG, the colour the window has before any alert.
  std::string status, message, colour = COLOUR_MSG;
  int raises = 0;
  std::vector<std::string> errors, opened;
  std::optional<std::string> open_error;
  // This counts every set_message call, so a test can see the line rewritten even when its text
  // has not changed.
  int message_writes = 0;

  void set_status(const std::string& text) override { status = text; }
  void set_message(const std::string& text) override {
    message = text;
    ++message_writes;
  }
  void set_message_colour(const char* c) override { colour = c; }
  void raise_window() override { ++raises; }
  void show_error(const std::string& text) override { errors.push_back(text); }
  std::optional<std::string> open_url(const std::string& url) override {
    opened.push_back(url);
    // An empty open_error means a launch that succeeded.
    return open_error;
  }
};

struct Window {
  // The initial message is shown here, as a view would do at start, so message starts as
  // DEFAULT_MSG or the start failure.
  explicit Window(std::string start_error = "") : logic(hub, view, std::move(start_error)) {
    logic.show_initial_message();
  }
  // hub and view are declared before logic and so are built first; logic holds references to both.
  FakeHub hub;
  FakeView view;
  WindowLogic logic;
};

// The helper's argument order (port, hold, idle, on) differs from FormFields', where idle_enabled
// comes before idle_seconds.
FormFields fields(std::string port, std::string hold, std::string idle, bool idle_on = false) {
  return FormFields{std::move(port), std::move(hold), idle_on, std::move(idle)};
}

// ---- field checks -------------------------------------------------------

struct RefusedCase {
  const char* what;
  FormFields in;
  const char* error;
};

class WindowFieldsRefused : public testing::TestWithParam<RefusedCase> {};

// The test first asserts that the result holds a string, so std::get cannot throw on an accepted
// record.
TEST_P(WindowFieldsRefused, GivesTheFirstFailure) {
  auto result = check_settings(GetParam().in);
  ASSERT_TRUE(std::holds_alternative<std::string>(result)) << GetParam().what;
  EXPECT_EQ(std::get<std::string>(result), GetParam().error) << GetParam().what;
}

// The boundaries follow the code. "1.6e17" minutes is 9.6e18 seconds, past 2^63 (about 9.22e18),
// while the accepted 1.5e17 gives 9.0e18. "18765.0" fails as_int. An empty idle field fails even
// while idle is off, because all three fields are always converted.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowFieldsRefused,
    testing::Values(
        RefusedCase{"port text", fields("abc", "5", "45"), ERR_NUMBER},
        RefusedCase{"port with fraction", fields("18765.0", "5", "45"), ERR_NUMBER},
        RefusedCase{"empty port", fields("", "5", "45"), ERR_NUMBER},
        RefusedCase{"port beyond 64 bits", fields("9223372036854775808", "5", "45"), ERR_NUMBER},
        RefusedCase{"hold text", fields("18765", "five", "45"), ERR_NUMBER},
        RefusedCase{"hold inf", fields("18765", "inf", "45"), ERR_NUMBER},
        RefusedCase{"hold -Infinity", fields("18765", "-Infinity", "45"), ERR_NUMBER},
        RefusedCase{"hold nan", fields("18765", "NaN", "45"), ERR_NUMBER},
        RefusedCase{"hold overflowing to inf", fields("18765", "1e400", "45"), ERR_NUMBER},
        RefusedCase{"hold seconds beyond 64 bits", fields("18765", "1.6e17", "45"), ERR_NUMBER},
        RefusedCase{"idle empty while off", fields("18765", "5", "", false), ERR_NUMBER},
        RefusedCase{"idle real", fields("18765", "5", "12.5", true), ERR_NUMBER},
        RefusedCase{"port 1023", fields("1023", "5", "45"), ERR_PORT_RANGE},
        RefusedCase{"port 65536", fields("65536", "5", "45"), ERR_PORT_RANGE},
        RefusedCase{"negative port", fields("-18765", "5", "45"), ERR_PORT_RANGE},
        RefusedCase{"hold 0", fields("18765", "0", "45"), ERR_HOLD},
        RefusedCase{"hold -0", fields("18765", "-0", "45"), ERR_HOLD},
        RefusedCase{"hold -1", fields("18765", "-1", "45"), ERR_HOLD},
        RefusedCase{"huge negative hold", fields("18765", "-1e300", "45"), ERR_HOLD},
        // First failure wins: conversion, then port range, then hold time.
        RefusedCase{"bad idle before bad port", fields("80", "0", "x"), ERR_NUMBER},
        RefusedCase{"bad hold before bad port", fields("80", "nan", "45"), ERR_NUMBER},
        RefusedCase{"port range before hold", fields("80", "0", "45"), ERR_PORT_RANGE}));

struct AcceptedCase {
  const char* what;
  FormFields in;
  HubSettings record;
};

class WindowFieldsAccepted : public testing::TestWithParam<AcceptedCase> {};

// The record is printed only on failure; if the result held a record, the message's std::get would
// not run.
TEST_P(WindowFieldsAccepted, BuildsTheRecord) {
  auto result = check_settings(GetParam().in);
  ASSERT_TRUE(std::holds_alternative<HubSettings>(result))
      << GetParam().what << ": " << std::get<std::string>(result);
  // Object equality also compares kinds: port 5 and hold 5.0 differ.
  EXPECT_EQ(std::get<HubSettings>(result), GetParam().record) << GetParam().what;
}

// Builds the keys in the order check_settings appends them: host, port, buffer_minutes,
// idle_enabled, idle_seconds.
HubSettings record(int64_t port, double hold, bool idle_on, int64_t idle) {
  HubSettings r;
  r.append("host", "127.0.0.1");
  r.append("port", port);
  r.append("buffer_minutes", hold);
  r.append("idle_enabled", idle_on);
  r.append("idle_seconds", idle);
  return r;
}

// Each case is checked against the exact record: whole holds become reals, idle values below 10
// rise to 10 whether on or off, and blanks, full-width digits and underscores all read as plain
// numbers.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowFieldsAccepted,
    testing::Values(
        AcceptedCase{"defaults", fields("18765", "5.0", "45"), record(18765, 5.0, false, 45)},
        AcceptedCase{"whole hold becomes real", fields("20000", "5", "45", true),
                     record(20000, 5.0, true, 45)},
        AcceptedCase{"lowest port", fields("1024", "1", "45"), record(1024, 1.0, false, 45)},
        AcceptedCase{"highest port", fields("65535", "1", "45"), record(65535, 1.0, false, 45)},
        AcceptedCase{"blanks around", fields(" 18765\t", "\u3000 2.5 ", " 30 ", true),
                     record(18765, 2.5, true, 30)},
        AcceptedCase{"full-width digits",
                     fields("\uff11\uff18\uff17\uff16\uff15", "\uff15", "\uff13\uff10"),
                     record(18765, 5.0, false, 30)},
        AcceptedCase{"a hundredth of a minute", fields("18765", "0.01", "45"),
                     record(18765, 0.01, false, 45)},
        AcceptedCase{"largest hold whose seconds fit", fields("18765", "1.5e17", "45"),
                     record(18765, 1.5e17, false, 45)},
        AcceptedCase{"idle 3 raised to 10", fields("18765", "5", "3", true),
                     record(18765, 5.0, true, 10)},
        AcceptedCase{"idle -5 raised to 10 while off", fields("18765", "5", "-5", false),
                     record(18765, 5.0, false, 10)},
        AcceptedCase{"underscored digits", fields("18_765", "5", "1_000"),
                     record(18765, 5.0, false, 1000)}));

// ---- save and restart ---------------------------------------------------

TEST(WindowApplySettings, RefusedFieldsShowOneBoxAndTouchNothing) {
  Window w;
  const std::string before = w.view.message;
  // Both the port (80) and the hold (0) are bad, but only the first failure, the port range, is
  // boxed.
  EXPECT_FALSE(w.logic.apply_settings(fields("80", "0", "45")));
  EXPECT_EQ(w.view.errors, std::vector<std::string>{ERR_PORT_RANGE});
  // No apply, save or start happens when the fields are refused.
  EXPECT_TRUE(w.hub.calls.empty());
  EXPECT_EQ(w.view.message, before);
}

TEST(WindowApplySettings, AppliesSavesThenRestartsOnTheLoopback) {
  Window w;
  // The applied host and extra key must not leak into the new record, which is built from the
  // fields alone.
  w.hub.applied = HubSettings{{"host", "0.0.0.0"}, {"port", int64_t{18765}}, {"extra", 1}};
  ASSERT_TRUE(w.logic.apply_settings(fields("20001", "2", "5", true)));

  EXPECT_EQ(w.hub.calls, (std::vector<std::string>{"apply", "save", "start 127.0.0.1:20001"}));
  // The typed idle of 5 is stored as 10.
  const HubSettings expected = record(20001, 2.0, true, 10);
  ASSERT_EQ(w.hub.applied_records.size(), 1u);
  EXPECT_EQ(w.hub.applied_records[0], expected);
  ASSERT_EQ(w.hub.saved_records.size(), 1u);
  EXPECT_EQ(w.hub.saved_records[0], expected);
  EXPECT_EQ(w.view.message, SAVED_MSG);
  EXPECT_TRUE(w.view.errors.empty());
}

TEST(WindowApplySettings, FailedBindReportsOnLineAndBoxAndKeepsTheSettings) {
  Window w;
  w.hub.bind_error = "[Errno 98] Address already in use";
  ASSERT_TRUE(w.logic.apply_settings(fields("20002", "5", "45")));

  EXPECT_EQ(w.view.message, std::string(START_FAILED_PREFIX) + w.hub.bind_error);
  EXPECT_EQ(w.view.errors, std::vector<std::string>{w.hub.bind_error});
  EXPECT_EQ(w.hub.saved_records.size(), 1u);
  // The new port stays applied although the bind failed.
  EXPECT_EQ(w.hub.applied.find("port")->whole(), 20002);
  // Only the start-time failure counts as the window's start error.
  EXPECT_EQ(w.logic.start_error(), "");
  // The fake's failed start left it stopped, so the status shows the stopped text.
  w.logic.refresh_status();
  EXPECT_EQ(w.view.status, STOPPED_TEXT);
}

TEST(WindowApplySettings, LeavesTheAlertColourAlone) {
  Window w;
  w.hub.notice("alert");
  w.logic.refresh_status();
  // apply_settings sets only the message text, so the alert colour set by the refresh stays.
  ASSERT_TRUE(w.logic.apply_settings(fields("20003", "5", "45")));
  EXPECT_EQ(w.view.message, SAVED_MSG);
  EXPECT_EQ(w.view.colour, std::string(COLOUR_ALERT));
  // The next refresh puts the notice back while it lasts.
  w.logic.refresh_status();
  // The alert is still present in the hub, so the refresh writes its text over the saved message.
  EXPECT_EQ(w.view.message, "alert");
}

// ---- status line --------------------------------------------------------

TEST(WindowStatusLine, NamesTheAppliedPortAndCountOnlyWhileRunning) {
  Window w;
  // The status follows the applied record's port and the hub's count.
  w.hub.applied = HubSettings{{"port", int64_t{20004}}};
  w.hub.count = 7;
  w.logic.refresh_status();
  EXPECT_EQ(w.view.status, "稼働中  http://127.0.0.1:20004  未処理:7");

  w.hub.running = false;
  w.logic.refresh_status();
  EXPECT_EQ(w.view.status, "停止中");
}

TEST(WindowStatusLine, AppliedRecordWithoutPortNamesTheDefault) {
  Window w;
  // A record with no port makes cfg_port fall back to 18765.
  w.hub.applied = HubSettings{};
  w.logic.refresh_status();
  EXPECT_EQ(w.view.status, "稼働中  http://127.0.0.1:18765  未処理:0");
}

// ---- message line and alerts --------------------------------------------

TEST(WindowMessageLine, StartsWithTheStartFailureOrTheNormalText) {
  EXPECT_EQ(Window().view.message, DEFAULT_MSG);
  // The start failure is shown after START_FAILED_PREFIX.
  EXPECT_EQ(Window("bind failed").view.message, "起動失敗: bind failed");
}

TEST(WindowAlert, TurnsRedAndRaisesOncePerNotice) {
  Window w;
  // With no alert, a refresh neither raises the window nor turns the alert on.
  w.logic.refresh_status();
  EXPECT_EQ(w.view.raises, 0);
  EXPECT_FALSE(w.logic.alert().on);

  w.hub.notice("二重起動");
  w.logic.refresh_status();
  EXPECT_EQ(w.view.message, "二重起動");
  EXPECT_EQ(w.view.colour, std::string(COLOUR_ALERT));
  EXPECT_EQ(w.view.raises, 1);
  EXPECT_TRUE(w.logic.alert().on);
  // last_seq_raised follows the hub's sequence, here 1 after one notice.
  EXPECT_EQ(w.logic.alert().last_seq_raised, 1);

  // The same notice on later refreshes: text written again, no new raise.
  const int writes = w.view.message_writes;
  w.logic.refresh_status();
  w.logic.refresh_status();
  EXPECT_EQ(w.view.raises, 1);
  EXPECT_EQ(w.view.message_writes, writes + 2);

  // A later notice raises again.
  w.hub.notice("次");
  w.logic.refresh_status();
  EXPECT_EQ(w.view.raises, 2);
  EXPECT_EQ(w.view.message, "次");
}

TEST(WindowAlert, SeveralNoticesBetweenRefreshesRaiseOnce) {
  Window w;
  w.hub.notice("a");
  w.hub.notice("b");
  w.hub.notice("c");
  w.logic.refresh_status();  // also the case of notices before the first refresh
  EXPECT_EQ(w.view.raises, 1);
  EXPECT_EQ(w.view.message, "c");
  EXPECT_EQ(w.logic.alert().last_seq_raised, 3);
}

TEST(WindowAlert, EmptyTextCountsAsNoAlert) {
  Window w;
  // An empty text with a sequence that moved is still no alert.
  w.hub.alert = "";
  w.hub.seq = 1;
  w.logic.refresh_status();
  EXPECT_EQ(w.view.raises, 0);
  // The message is still the initial text, untouched by the refresh.
  EXPECT_EQ(w.view.message, DEFAULT_MSG);
  EXPECT_FALSE(w.logic.alert().on);
}

TEST(WindowAlert, EndingRestoresTheNormalTextAndColour) {
  Window w;
  w.hub.notice("notice");
  w.logic.refresh_status();
  // Clearing the hub's alert ends it on the next refresh.
  w.hub.alert.reset();
  w.logic.refresh_status();
  EXPECT_EQ(w.view.message, DEFAULT_MSG);
  EXPECT_EQ(w.view.colour, std::string(COLOUR_MSG));
  EXPECT_FALSE(w.logic.alert().on);

  // Once off, refreshes leave the line alone (a save's result stays).
  w.view.message = "kept";
  w.logic.refresh_status();
  EXPECT_EQ(w.view.message, "kept");
}

TEST(WindowAlert, AfterAFailedStartTheEndedNoticeStaysInBlue) {
  // The window starts with a start error while the hub is stopped.
  Window w("bind failed");
  w.hub.running = false;
  w.hub.notice("notice");
  w.logic.refresh_status();
  EXPECT_EQ(w.view.message, "notice");
  w.hub.alert.reset();
  w.logic.refresh_status();
  // With a start error the ended notice's text stays on the line and only the colour returns to
  // normal.
  EXPECT_EQ(w.view.message, "notice");
  EXPECT_EQ(w.view.colour, std::string(COLOUR_MSG));
  EXPECT_EQ(w.logic.start_error(), "bind failed");
}

// ---- monitor button -----------------------------------------------------

TEST(WindowOpenMonitor, OpensTheAppliedPortOnTheLoopback) {
  Window w;
  w.hub.applied = HubSettings{{"host", "0.0.0.0"}, {"port", "20005"}};
  w.logic.open_monitor();
  EXPECT_EQ(w.view.opened, std::vector<std::string>{"http://127.0.0.1:20005/"});
  EXPECT_TRUE(w.view.errors.empty());
}

TEST(WindowOpenMonitor, RefusalsInOrder) {
  struct Case {
    const char* what;
    HubSettings applied;
    bool running;
    const char* error;
  } cases[] = {
      {"port below range", HubSettings{{"port", int64_t{80}}}, true, ERR_MONITOR_PORT},
      {"port above range", HubSettings{{"port", int64_t{70000}}}, true, ERR_MONITOR_PORT},
      {"port checked before the service", HubSettings{{"port", int64_t{80}}}, false,
       ERR_MONITOR_PORT},
      {"stopped", HubSettings{{"port", int64_t{20006}}}, false, ERR_MONITOR_STOPPED},
  };
  // Each case gets a fresh Window, so errors and opened URLs do not carry over between cases.
  for (const Case& c : cases) {
    Window w;
    w.hub.applied = c.applied;
    w.hub.running = c.running;
    w.logic.open_monitor();
    EXPECT_TRUE(w.view.opened.empty()) << c.what;
    EXPECT_EQ(w.view.errors, std::vector<std::string>{c.error}) << c.what;
  }
}

TEST(WindowOpenMonitor, LaunchErrorShowsUrlAndError) {
  Window w;
  w.hub.applied = HubSettings{{"port", int64_t{20007}}};
  // The fake launch reports a platform error text.
  w.view.open_error = "no browser";
  w.logic.open_monitor();
  // The box joins ERR_BROWSER, the URL and the platform's text with newlines.
  EXPECT_EQ(w.view.errors, std::vector<std::string>{
                               "ブラウザを開けませんでした\nhttp://127.0.0.1:20007/\nno browser"});
}

// ---- initial field values -----------------------------------------------

TEST(WindowInitialFields, DefaultsWhenKeysAreAbsent) {
  // With every key absent the fields show 18765, "5.0", 45 and idle off.
  EXPECT_EQ(initial_fields(HubSettings{}), fields("18765", "5.0", "45", false));
}

TEST(WindowInitialFields, ShowsTheRecordsValues) {
  // Each case changes one key. The text "no" for idle_enabled reads as on, and a null or
  // non-numeric idle_seconds falls back to 45.
  struct Case {
    const char* what;
    HubSettings cfg;
    FormFields expected;
  } cases[] = {
      {"written by a save",
       HubSettings{{"host", "127.0.0.1"},
                   {"port", int64_t{20008}},
                   {"buffer_minutes", 2.5},
                   {"idle_enabled", true},
                   {"idle_seconds", int64_t{90}}},
       fields("20008", "2.5", "90", true)},
      {"whole hold shown without a point", HubSettings{{"buffer_minutes", int64_t{7}}},
       fields("18765", "7", "45")},
      {"real hold keeps its fraction", HubSettings{{"buffer_minutes", 10.0}},
       fields("18765", "10.0", "45")},
      {"text hold unchanged", HubSettings{{"buffer_minutes", "3"}}, fields("18765", "3", "45")},
      {"hold that is no number", HubSettings{{"buffer_minutes", "soon"}},
       fields("18765", "5.0", "45")},
      {"hold not finite", HubSettings{{"buffer_minutes", std::numeric_limits<double>::infinity()}},
       fields("18765", "5.0", "45")},
      {"idle seconds that is no number", HubSettings{{"idle_seconds", "never"}},
       fields("18765", "5.0", "45")},
      {"idle seconds null", HubSettings{{"idle_seconds", nullptr}}, fields("18765", "5.0", "45")},
      {"idle enabled as text", HubSettings{{"idle_enabled", "no"}},
       fields("18765", "5.0", "45", true)},
      {"port as text", HubSettings{{"port", " 20009 "}}, fields("20009", "5.0", "45")},
  };
  for (const Case& c : cases) EXPECT_EQ(initial_fields(c.cfg), c.expected) << c.what;
}

}  // namespace
}  // namespace ui
}  // namespace ostrel
