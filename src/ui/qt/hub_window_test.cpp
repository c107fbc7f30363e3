/*
 * Drives the Qt settings window against a real hub whose fake clock the tests move by hand,
 * checking what the window shows, how saving restarts the service, how the duplicate-start notice
 * behaves and the ways the window can close. Each test gets a fresh temporary folder for the
 * settings file, plus hooks that record saves, error boxes and opened URLs instead of reaching the
 * desktop. Tests of widgets build the window with open_window and drive it by direct calls and
 * qWait. Tests of the ways out go through run, which schedules their body inside run_window's own
 * event loop and returns its exit code. Widgets are found by object name, so those names are what
 * the tests rely on.
 */
#include "ui/qt/hub_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/hub.h"
#include "app/settings.h"
#include "support/raw_http.h"
#include "ui/window_texts.h"

namespace ostrel::ui {
namespace {

namespace fs = std::filesystem;

QString qs(const char* s) { return QString::fromUtf8(s); }
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Binary mode keeps the bytes exactly as written, so the comparison with settings_file_text sees
// line endings unchanged.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs the event loop until pred holds or ms pass; returns pred's last value.
template <class Pred>
bool wait_until(Pred pred, int ms = 2000) {
  // QTest::qWait processes events between checks, so refresh timers and posted calls run while
  // waiting; with the default 2000 ms and 20 ms steps that is about 100 checks.
  QDeadlineTimer deadline(ms);
  while (!pred()) {
    // Checks pred once more at the deadline, so a change that landed during the last wait still
    // counts.
    if (deadline.hasExpired()) return pred();
    QTest::qWait(20);
  }
  return true;
}

// Starts from the defaults so keys not set here keep their default values; idle_sec defaults to
// 45, which is the text the idle field is expected to show.
app::HubSettings settings_for(uint16_t port, bool idle_on = false, int64_t idle_sec = 45) {
  app::HubSettings cfg = app::default_settings();
  cfg.set("port", int64_t{port});
  cfg.set("idle_enabled", idle_on);
  cfg.set("idle_seconds", idle_sec);
  return cfg;
}

// A real hub on a fake clock, with the window's desktop hooks captured and the
// settings file in a fresh temporary folder.
class WindowTest : public testing::Test {
 protected:
  WindowTest() {
    // The process id plus a per-process counter keeps folders apart between tests and between test
    // processes running at the same time.
    dir_ = fs::temp_directory_path() /
           ("ostrel-window-" + std::to_string(::getpid()) + "-" + std::to_string(++serial_));
    fs::create_directories(dir_);
    settings_file_ = dir_ / app::SETTINGS_FILE_NAME;
  }
  ~WindowTest() override {
    // Stops any service open_window left running, so its port is released before the next test
    // asks for a free one.
    hub_.service.stop_server();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(dir_, ec);
  }

  WindowHooks hooks() {
    WindowHooks h;
    // Records each save and also writes the real file, so tests can compare both the settings
    // passed and the text on disk.
    h.save_settings = [this](const app::HubSettings& cfg) {
      saves_.push_back(cfg);
      app::save_settings_to(settings_file_, cfg);
    };
    h.show_error = [this](QWidget*, const QString& text) { errors_.push_back(text.toStdString()); };
    // Returning true makes the window treat the URL as opened, so only the recorded URL is
    // checked.
    h.open_url = [this](const QUrl& url) {
      urls_.push_back(url.toString().toStdString());
      return true;
    };
    return h;
  }

  // What run_window does before its loop: apply, start, build.
  std::unique_ptr<HubWindow> open_window(const app::HubSettings& cfg) {
    app::apply_runtime_from_cfg(cfg, hub_.runtime);
    // A failed bind returns its error text, which the window still receives; the window is built
    // either way.
    std::string err = hub_.service.start_server(app::cfg_host(cfg), app::cfg_port(cfg));
    // Unlike run_window, no shutdown hook is set and no loop runs, so these windows never close on
    // their own.
    auto w = std::make_unique<HubWindow>(cfg, hub_, std::move(err), hooks());
    w->show();
    return w;
  }

  // Runs run_window; `body` runs inside its event loop once the window shows.
  int run(const app::HubSettings& cfg, std::function<void(HubWindow&)> body) {
    // A zero-delay timer fires only once run_window is blocked in its event loop, so the window it
    // builds already exists and is visible.
    QTimer::singleShot(0, [&] {
      HubWindow* w = nullptr;
      for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* hw = qobject_cast<HubWindow*>(top); hw && hw->isVisible()) w = hw;
      ASSERT_NE(w, nullptr);
      // A road out that fails must not hang the run.
      QTimer::singleShot(10000, w, [w] {
        ADD_FAILURE() << "the window did not close";
        w->on_exit();
      });
      // The body runs inside the loop, so its own waits keep processing the window's events.
      body(*w);
    });
    return run_window(cfg, hub_, hooks());
  }

  template <class T>
  static T* child(QWidget& w, const char* name) {
    // EXPECT rather than ASSERT reports the missing name and returns null, letting callers that
    // check for null carry on.
    T* c = w.findChild<T*>(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
  }

  static void publish(app::Hub& hub, const std::string& ticket) {
    // Puts one event with the given ticket on channel "ch", where the save test later pulls it
    // over HTTP.
    json::Object reply =
        hub.relay.publish(json::Object{{"channel", "ch"}, {"event", "open"}, {"ticket", ticket}});
    ASSERT_TRUE(reply.find("ok")->boolean());
  }

  // Declared before hub_ so it is constructed first; members initialise in declaration order and
  // hub_ is built from it.
  store::FakeClock clock_;
  app::Hub hub_{clock_};
  fs::path dir_, settings_file_;
  std::vector<app::HubSettings> saves_;
  std::vector<std::string> errors_, urls_;
  // Inline static, so the count runs across all tests in the process.
  static inline int serial_ = 0;
};

// ---- what the window shows ----------------------------------------------

TEST_F(WindowTest, TextsColoursAndFixedSize) {
  const uint16_t port = test::free_port();
  auto w = open_window(settings_for(port));

  EXPECT_EQ(w->windowTitle(), "Ostrel_v2 Hub");
  // Equal current, minimum and maximum sizes show the window cannot be resized.
  EXPECT_EQ(w->size(), QSize(420, 310));
  EXPECT_EQ(w->minimumSize(), QSize(420, 310));
  EXPECT_EQ(w->maximumSize(), QSize(420, 310));

  struct Expect {
    const char* name;
    QString text;
    // QColor::name gives lowercase "#rrggbb", the form these expected colours use.
    const char* colour;  // nullptr: not checked
  } labels[] = {
      {"heading", "Ostrel_v2 Hub  2.0.0", nullptr},
      {"status", qs("稼働中  http://127.0.0.1:") + QString::number(port) + qs("  未処理:0"),
       "#1a5c3a"},
      {"port_label", qs("ポート"), nullptr},
      {"port_hint", qs("範囲 1024-65535 / 推奨 18765"), "#555555"},
      {"buffer_label", qs("保持時間(分)"), nullptr},
      {"buffer_hint", qs("推奨 5分（コピー完了まで再配信）"), "#555555"},
      {"idle_hint", qs("秒（既定は常駐のまま）"), "#555555"},
      {"message", qs(DEFAULT_MSG), "#1f4e79"},
      {"hint", qs("最小化するとタスクバーに残ります。終了で完全停止（ファイルロック解除）。"),
       "#555555"},
  };
  for (const Expect& e : labels) {
    QLabel* l = child<QLabel>(*w, e.name);
    // child has already reported the missing label; skipping avoids dereferencing null.
    if (!l) continue;
    EXPECT_EQ(l->text(), e.text) << e.name;
    if (e.colour) {
      EXPECT_EQ(l->palette().color(QPalette::WindowText).name(), e.colour) << e.name;
    }
  }
  QFont heading = child<QLabel>(*w, "heading")->font();
  EXPECT_TRUE(heading.bold());
  EXPECT_EQ(heading.pointSize(), 11);
  QFont message = child<QLabel>(*w, "message")->font();
  EXPECT_TRUE(message.bold());
  EXPECT_EQ(message.pointSize(), 10);

  EXPECT_EQ(child<QCheckBox>(*w, "idle_enabled")->text(), qs("EA通信がないとき自動終了"));
  EXPECT_EQ(child<QPushButton>(*w, "save")->text(), qs("設定を保存して再起動"));
  EXPECT_EQ(child<QPushButton>(*w, "monitor")->text(), qs("ブラウザで監視を開く"));
  EXPECT_EQ(child<QPushButton>(*w, "exit")->text(), qs("終了"));

  EXPECT_EQ(child<QLineEdit>(*w, "port")->text(), QString::number(port));
  // The hold time shows one decimal even for a whole number; the idle field shows the 45 that
  // settings_for stored.
  EXPECT_EQ(child<QLineEdit>(*w, "buffer_minutes")->text(), "5.0");
  EXPECT_EQ(child<QLineEdit>(*w, "idle_seconds")->text(), "45");
  EXPECT_FALSE(child<QCheckBox>(*w, "idle_enabled")->isChecked());
}

TEST_F(WindowTest, LayoutOrderMarginsAndWrapping) {
  auto w = open_window(settings_for(test::free_port()));
  auto rect = [&](const char* name) {
    QWidget* c = w->findChild<QWidget*>(name);
    EXPECT_NE(c, nullptr) << name;
    // Maps the child's top-left into window coordinates, so widgets nested in frames compare on
    // one scale.
    return c ? QRect(c->mapTo(w.get(), QPoint(0, 0)), c->size()) : QRect();
  };

  // Stacked top to bottom, all inside the window.
  const char* order[] = {"heading", "status", "frm", "btns", "message", "hint"};
  for (size_t i = 1; i < std::size(order); ++i)
    EXPECT_GE(rect(order[i]).top(), rect(order[i - 1]).bottom()) << order[i];
  EXPECT_EQ(rect("heading").top(), 4);
  EXPECT_LE(rect("hint").bottom() + 8, 310) << "the hint line must fit with its margin";
  for (const char* name : order) EXPECT_EQ(rect(name).left(), 12) << name;

  // Frames stretch across the width between the 12 px margins.
  EXPECT_EQ(rect("frm").width(), 420 - 24);
  // QRect::right is the last pixel column, left plus width minus one, so 420 - 12 - 1 = 407 puts
  // the frame's edge just inside the 12 px margin.
  EXPECT_EQ(rect("btns").right(), 420 - 12 - 1);

  // Buttons: save at the left, monitor 8 px after it (both margins), exit at the right edge.
  EXPECT_EQ(rect("save").left(), 12);
  // right() + 1 is the first column after save, then 8 px of gap; if save spans columns 12 to 111,
  // monitor starts at 120.
  EXPECT_EQ(rect("monitor").left(), rect("save").right() + 1 + 8);
  EXPECT_EQ(rect("exit").right(), 420 - 12 - 1);

  // Entries are ten characters wide, all the same, in one column.
  const QLineEdit* port = w->findChild<QLineEdit*>("port");
  // The width of '0' in the field's own font gives a lower bound of ten digits for the entry.
  const int digit = port->fontMetrics().horizontalAdvance(QLatin1Char('0'));
  EXPECT_GE(rect("port").width(), 10 * digit);
  EXPECT_EQ(rect("buffer_minutes").width(), rect("port").width());
  EXPECT_EQ(rect("buffer_minutes").left(), rect("port").left());
  EXPECT_EQ(rect("idle_seconds").left(), rect("port_hint").left());
  EXPECT_EQ(rect("idle_hint").left(), rect("port_hint").left());
  EXPECT_GT(rect("idle_hint").top(), rect("idle_seconds").top());

  // Long lines wrap at 390 px, not narrower, and every line stays visible.
  for (const char* name : {"message", "hint"}) {
    EXPECT_LE(rect(name).width(), 390) << name;
    EXPECT_GT(rect(name).width(), 300) << name;
    const QLabel* l = w->findChild<QLabel*>(name);
    // A height over one and a half lines shows the text has wrapped onto at least two lines.
    EXPECT_GT(l->height(), l->fontMetrics().height() * 3 / 2) << name << " should wrap";
    // heightForWidth is the height the text needs at the current width, so a smaller height would
    // cut lines off.
    EXPECT_GE(l->height(), l->heightForWidth(l->width())) << name << " is cut off";
  }
}

TEST_F(WindowTest, UnconvertibleStartValuesShowDefaults) {
  app::HubSettings cfg = settings_for(test::free_port());
  // A string and an empty array cannot be turned into numbers, so the fields fall back to 5.0 and
  // 45.
  cfg.set("buffer_minutes", "later");
  cfg.set("idle_seconds", json::Array{});
  auto w = open_window(cfg);
  EXPECT_EQ(child<QLineEdit>(*w, "buffer_minutes")->text(), "5.0");
  EXPECT_EQ(child<QLineEdit>(*w, "idle_seconds")->text(), "45");
}

// ---- save and restart ---------------------------------------------------

TEST_F(WindowTest, SaveMovesTheServiceKeepingEventsAndWritesTheFile) {
  const uint16_t first = test::free_port();
  auto w = open_window(settings_for(first));
  ASSERT_TRUE(hub_.service.server_running());
  publish(hub_, "T-1");

  const uint16_t second = test::free_port();
  // Two different ports are needed to see the service actually move.
  ASSERT_NE(first, second);
  QLineEdit* port = child<QLineEdit>(*w, "port");
  port->clear();
  QTest::keyClicks(port, QString::number(second));
  QLineEdit* hold = child<QLineEdit>(*w, "buffer_minutes");
  hold->clear();
  QTest::keyClicks(hold, "2");
  // settings_for leaves the idle exit off, so one click turns it on.
  QTest::mouseClick(child<QCheckBox>(*w, "idle_enabled"), Qt::LeftButton);
  QLineEdit* idle = child<QLineEdit>(*w, "idle_seconds");
  idle->clear();
  QTest::keyClicks(idle, "3");
  // The single click validates, saves, applies and restarts the service.
  QTest::mouseClick(child<QPushButton>(*w, "save"), Qt::LeftButton);

  EXPECT_TRUE(errors_.empty()) << (errors_.empty() ? "" : errors_.front());
  EXPECT_EQ(hub_.service.bound_port(), second);
  EXPECT_EQ(child<QLabel>(*w, "message")->text(), qs("設定を保存して再起動しました"));
  const QString status =
      qs("稼働中  http://127.0.0.1:") + QString::number(second) + qs("  未処理:1");
  QLabel* status_line = child<QLabel>(*w, "status");
  // The status line changes on the refresh timer, not at once, so it is polled.
  EXPECT_TRUE(wait_until([&] { return status_line->text() == status; }))
      << status_line->text().toStdString();

  // The event published before the restart is served on the new port.
  test::RawReply pulled = test::http_get(second, "/v1/pull?channel=ch&client=r1");
  EXPECT_EQ(pulled.status, 200);
  EXPECT_NE(pulled.body.find("T-1"), std::string::npos) << pulled.body;
  // The old port no longer accepts connections once the service has moved.
  EXPECT_FALSE(test::http_get(first, "/v1/health").connected);

  // Applied and written: loopback host, real hold, idle raised to its floor.
  app::HubSettings expected;
  expected.append("host", "127.0.0.1");
  expected.append("port", int64_t{second});
  expected.append("buffer_minutes", 2.0);
  expected.append("idle_enabled", true);
  expected.append("idle_seconds", int64_t{10});
  ASSERT_EQ(saves_.size(), 1u);
  EXPECT_EQ(saves_[0], expected);
  EXPECT_EQ(read_file(settings_file_), app::settings_file_text(expected));
  EXPECT_EQ(*hub_.runtime.settings(), expected);
  // The hold of 2 minutes becomes 2 × 60 = 120 seconds.
  EXPECT_EQ(hub_.runtime.default_ttl_sec.load(), 120);
  EXPECT_EQ(hub_.runtime.idle_sec.load(), 10);
  // Turning the exit on arms its timer.
  EXPECT_TRUE(w->idle_timer_active());
}

TEST_F(WindowTest, RefusedPortShowsTheBoxAndChangesNothing) {
  const uint16_t port = test::free_port();
  auto w = open_window(settings_for(port));
  const app::HubSettings before = *hub_.runtime.settings();
  QLineEdit* field = child<QLineEdit>(*w, "port");
  field->clear();
  // 1023 is one below the lowest allowed port.
  QTest::keyClicks(field, "1023");
  QTest::mouseClick(child<QPushButton>(*w, "save"), Qt::LeftButton);

  EXPECT_EQ(errors_, std::vector<std::string>{"ポートは 1024〜65535（推奨 18765）"});
  EXPECT_TRUE(saves_.empty());
  // A refused value writes no file and leaves the running port and settings as they were.
  EXPECT_FALSE(fs::exists(settings_file_));
  EXPECT_EQ(hub_.service.bound_port(), port);
  EXPECT_EQ(*hub_.runtime.settings(), before);
  EXPECT_EQ(child<QLabel>(*w, "message")->text(), qs(DEFAULT_MSG));
}

TEST_F(WindowTest, FailedBindOnSaveStopsTheServiceAndSaysWhy) {
  store::FakeClock other_clock;
  app::Hub other(other_clock);
  const uint16_t taken = test::free_port();
  // A second hub on its own clock holds this port, so the window's restart onto it fails to bind.
  ASSERT_EQ(other.service.start_server("127.0.0.1", taken), "");

  auto w = open_window(settings_for(test::free_port()));
  QLineEdit* field = child<QLineEdit>(*w, "port");
  field->clear();
  QTest::keyClicks(field, QString::number(taken));
  QTest::mouseClick(child<QPushButton>(*w, "save"), Qt::LeftButton);

  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_FALSE(errors_[0].empty());
  // The message line joins the failure prefix with the same text the error box showed.
  EXPECT_EQ(child<QLabel>(*w, "message")->text(), qs(START_FAILED_PREFIX) + qs(errors_[0]));
  EXPECT_FALSE(hub_.service.server_running());
  // The settings are still saved even though the restart failed.
  EXPECT_EQ(saves_.size(), 1u);
  QLabel* status_line = child<QLabel>(*w, "status");
  EXPECT_TRUE(wait_until([&] { return status_line->text() == qs("停止中"); }));

  // The monitor button now refuses with the stopped box.
  QTest::mouseClick(child<QPushButton>(*w, "monitor"), Qt::LeftButton);
  ASSERT_EQ(errors_.size(), 2u);
  EXPECT_EQ(errors_[1], "ハブが停止中です。設定を保存して起動してから開いてください。");
  EXPECT_TRUE(urls_.empty());
}

TEST_F(WindowTest, MonitorButtonOpensTheLoopbackPage) {
  const uint16_t port = test::free_port();
  auto w = open_window(settings_for(port));
  QTest::mouseClick(child<QPushButton>(*w, "monitor"), Qt::LeftButton);
  // The page is on the loopback address and bound port, with a trailing slash.
  EXPECT_EQ(urls_, std::vector<std::string>{"http://127.0.0.1:" + std::to_string(port) + "/"});
  EXPECT_TRUE(errors_.empty());
}

// ---- the duplicate-start notice -----------------------------------------

TEST_F(WindowTest, NoticeTurnsTheLineRedAndRaisesOnce) {
  const uint16_t port = test::free_port();
  auto w = open_window(settings_for(port));
  QLabel* message = child<QLabel>(*w, "message");
  // Minimizing first makes the raise observable.
  w->showMinimized();
  ASSERT_TRUE(w->isMinimized());

  test::RawReply reply = test::http_post(port, "/v1/duplicate", "{}");
  ASSERT_EQ(reply.status, 200);
  const QString notice = qs("すでに起動中です（二重起動を検出しました）");
  EXPECT_TRUE(wait_until([&] { return message->text() == notice; }));
  EXPECT_EQ(message->palette().color(QPalette::WindowText).name(), "#c62828");
  EXPECT_FALSE(w->isMinimized());
  ASSERT_NE(w->windowHandle(), nullptr);
  EXPECT_TRUE(w->windowHandle()->flags() & Qt::WindowStaysOnTopHint);
  // The sequence of the one notice raised; a notice with the same sequence does not raise again.
  EXPECT_EQ(w->logic().alert().last_seq_raised, 1);
  // Always-on-top is only for a moment.
  EXPECT_TRUE(wait_until([&] { return !(w->windowHandle()->flags() & Qt::WindowStaysOnTopHint); }));

  // Later refreshes of the same notice do not raise again.
  w->showMinimized();
  // Three refresh periods pass, each of which sees the same notice.
  QTest::qWait(3 * REFRESH_MS);
  EXPECT_TRUE(w->isMinimized());
  EXPECT_EQ(message->text(), notice);

  // Past its 12 seconds the normal text returns in dark blue.
  clock_.advance(12.0);
  EXPECT_TRUE(wait_until([&] { return message->text() == qs(DEFAULT_MSG); }));
  EXPECT_EQ(message->palette().color(QPalette::WindowText).name(), "#1f4e79");
  EXPECT_TRUE(w->isMinimized());
}

// ---- roads out ----------------------------------------------------------

TEST_F(WindowTest, ShutdownRequestClosesTheWindowAndRunReturnsZero) {
  const uint16_t port = test::free_port();
  bool closed_by_request = false;
  const int code = run(settings_for(port), [&](HubWindow& w) {
    // The spy is created before the request is sent, so the closed signal cannot be missed; wait
    // keeps the loop running so the posted on_exit can run.
    QSignalSpy closed(&w, &HubWindow::closed);
    test::RawReply reply = test::http_post(port, "/v1/shutdown", "");
    EXPECT_EQ(reply.status, 200);
    closed_by_request = closed.wait(5000);
  });
  // closed also ends run_window's loop, after which run_window stops the service and returns 0.
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(closed_by_request);
  EXPECT_FALSE(hub_.service.server_running());
}

TEST_F(WindowTest, ExitFromAnotherThreadIsPostedToTheWindow) {
  const int code = run(settings_for(test::free_port()), [&](HubWindow&) {
    // The exit is asked for from a plain std::thread; the join finishes before the body returns,
    // and the window reacts once control is back in the loop.
    std::thread([this] { hub_.service.request_app_exit(); }).join();
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(hub_.service.server_running());
}

TEST_F(WindowTest, ExitButtonAndCloseRequestEndTheRun) {
  // Each pass runs a full run_window with a new port on the same hub, the exit button first and
  // then a close request.
  for (bool button : {true, false}) {
    const int code = run(settings_for(test::free_port()), [&](HubWindow& w) {
      if (button)
        QTest::mouseClick(child<QPushButton>(w, "exit"), Qt::LeftButton);
      else
        w.close();
    });
    EXPECT_EQ(code, 0) << button;
    EXPECT_FALSE(hub_.service.server_running()) << button;
  }
}

TEST_F(WindowTest, IdleExitClosesOnceTheIdleTimeHasPassed) {
  bool waited = false, closed_at_deadline = false;
  const int code = run(settings_for(test::free_port(), true, 3), [&](HubWindow& w) {
    // The 3 seconds asked for are raised to 10.
    EXPECT_EQ(hub_.runtime.idle_sec.load(), 10);
    EXPECT_TRUE(w.idle_timer_active());
    QSignalSpy closed(&w, &HubWindow::closed);

    // check_idle is called directly because the fake clock does not move with real time; at 9.5 s
    // the service is still up and the timer still armed.
    clock_.advance(9.5);
    w.check_idle();
    waited = w.idle_timer_active() && hub_.service.server_running();

    // Another 0.5 s reaches 10.0 exactly, which is enough for the exit.
    clock_.advance(0.5);
    w.check_idle();
    closed_at_deadline = closed.wait(5000);
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(waited);
  EXPECT_TRUE(closed_at_deadline);
  EXPECT_FALSE(hub_.service.server_running());
}

TEST_F(WindowTest, IdleExitOffRunsNoTimer) {
  auto w = open_window(settings_for(test::free_port(), false, 10));
  EXPECT_FALSE(w->idle_timer_active());
  // With the idle exit off, even a million seconds of silence neither stops the service nor closes
  // the window.
  clock_.advance(1e6);
  w->check_idle();
  EXPECT_TRUE(hub_.service.server_running());
  EXPECT_TRUE(w->isVisible());
}

TEST_F(WindowTest, FailedBindAtStartShowsNoBoxAndKeepsItsText) {
  store::FakeClock other_clock;
  app::Hub other(other_clock);
  const uint16_t taken = test::free_port();
  ASSERT_EQ(other.service.start_server("127.0.0.1", taken), "");

  // Starting on a taken port shows the failure on the message line without an error box, as the
  // empty errors_ at the end confirms.
  const int code = run(settings_for(taken), [&](HubWindow& w) {
    QLabel* message = child<QLabel>(w, "message");
    EXPECT_TRUE(message->text().startsWith(qs("起動失敗: "))) << message->text().toStdString();
    EXPECT_GT(message->text().size(), qs("起動失敗: ").size());
    EXPECT_EQ(child<QLabel>(w, "status")->text(), qs("停止中"));
    const QString failure = message->text();

    // A notice, then its end: the failure's text is gone, the notice's stays.
    hub_.relay.set_ui_alert("notice", 3.0);
    EXPECT_TRUE(wait_until([&] { return message->text() == QString("notice"); }));
    clock_.advance(3.0);
    EXPECT_TRUE(wait_until([&] {
      return message->palette().color(QPalette::WindowText).name() == QString("#1f4e79");
    }));
    EXPECT_EQ(message->text(), "notice");
    w.close();
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(WindowTest, RunGuiUsesTheRunningApplication) {
  std::thread exit_thread;
  // Timers tied to this stack object are cancelled when the test returns, so the guard cannot fire
  // into a later test.
  QObject guard;  // cancels the hang guard when the test ends
  QTimer::singleShot(0, &guard, [&] {
    // The exit is requested from another thread once the loop is running, through the hook
    // run_window installs.
    exit_thread = std::thread([this] { hub_.service.request_app_exit(); });
    QTimer::singleShot(10000, &guard, [] {
      ADD_FAILURE() << "the window did not close";
      for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* w = qobject_cast<HubWindow*>(top)) w->on_exit();
    });
  });
  // A QApplication already exists in the test process, so run_qt_gui uses it rather than creating
  // its own.
  EXPECT_EQ(run_qt_gui(settings_for(test::free_port()), hub_), 0);
  // A std::thread still joinable at destruction calls std::terminate, so it is joined once the run
  // has returned.
  exit_thread.join();
  EXPECT_FALSE(hub_.service.server_running());
}

}  // namespace
}  // namespace ostrel::ui
