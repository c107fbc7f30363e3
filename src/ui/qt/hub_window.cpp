/*
 * Builds and runs the hub's settings window on Qt: a fixed-size form of port, buffer and idle
 * fields, with save, monitor and exit buttons, a status line and a message area. Button presses
 * and a repeating refresh timer hand off to the window logic, which writes back through
 * set_status, set_message and the other view methods. A single-shot idle timer is armed from
 * IdleWatch's deadline and re-checked on each wake or save. Every exit path meets in on_exit,
 * which stops the timers and the server once.
 */
#include "ui/qt/hub_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "app/constants.h"
#include "ui/window_texts.h"

namespace ostrel::ui {

namespace {

// The longest single wait of the idle timer; a longer deadline is reached by
// re-arming, which also keeps the interval inside an int.
constexpr double kMaxIdleWaitMs = 3600.0 * 1000.0;

// Both overloads read their argument as UTF-8.
QString qs(const char* utf8) { return QString::fromUtf8(utf8); }
QString qs(const std::string& utf8) { return QString::fromStdString(utf8); }

// The colour is given as text for QColor to parse.
void set_text_colour(QWidget* w, const char* colour) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, QColor(qs(colour)));
  w->setPalette(p);
}

QLabel* label(QWidget* parent, const QString& text, const char* name,
              const char* colour = nullptr) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  if (colour) set_text_colour(l, colour);
  return l;
}

// Places w in a holder with extra margins around it, flush left.
QWidget* padded(QWidget* w, int left, int top, int right, int bottom) {
  // The holder takes w's current parent and w moves into it, so the caller must place the holder
  // in w's place.
  auto* holder = new QWidget(w->parentWidget());
  auto* box = new QHBoxLayout(holder);
  box->setContentsMargins(left, top, right, bottom);
  box->setSpacing(0);
  w->setParent(holder);
  box->addWidget(w, 0, Qt::AlignLeft | Qt::AlignVCenter);
  return holder;
}

QLineEdit* entry(QWidget* parent, const std::string& text, const char* name) {
  auto* e = new QLineEdit(qs(text), parent);
  e->setObjectName(name);
  // Ten average digits wide, plus the frame and the line edit's own margin.
  const int frame = e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, e);
  // For example, a 7-pixel digit and a 1-pixel frame give 70 + 2 + 4 = 76 pixels.
  e->setFixedWidth(e->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 10 + 2 * frame + 4);
  return e;
}

// Lines break at the wrap width; a narrower width would be Qt's own guess.
QLabel* wrapped(QLabel* l) {
  l->setWordWrap(true);
  l->setFixedWidth(WRAP_WIDTH);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return l;
}

}  // namespace

// access_ receives the hooks' settings writer; when that is empty, HubAccess supplies its own.
HubWindow::HubWindow(const app::HubSettings& cfg, app::Hub& hub, std::string start_error,
                     WindowHooks hooks)
    : hub_(hub),
      hooks_(std::move(hooks)),
      access_(hub, hooks_.save_settings),
      logic_(access_, *this, std::move(start_error)) {
  // Unset hooks fall back to a critical message box and the desktop URL handler.
  if (!hooks_.show_error)
    hooks_.show_error = [](QWidget* parent, const QString& text) {
      QMessageBox::critical(parent, qs(PROGRAM_NAME), text);
    };
  if (!hooks_.open_url)
    hooks_.open_url = [](const QUrl& url) { return QDesktopServices::openUrl(url); };

  setWindowTitle(qs(PRODUCT_NAME) + qs(TITLE_SUFFIX));
  setFixedSize(WINDOW_WIDTH, WINDOW_HEIGHT);
  // Built first, because set_status and set_message write into the labels that build creates.
  build(initial_fields(cfg));
  logic_.show_initial_message();

  connect(&refresh_timer_, &QTimer::timeout, this, [this] { logic_.refresh_status(); });
  idle_timer_.setSingleShot(true);
  // The idle timer is single-shot, so check_idle decides on each wake whether to arm it again; the
  // first call here either arms it or leaves it off.
  connect(&idle_timer_, &QTimer::timeout, this, &HubWindow::check_idle);
  check_idle();

  // One refresh now, then one every REFRESH_MS from the repeating timer.
  logic_.refresh_status();
  refresh_timer_.start(REFRESH_MS);
}

HubWindow::~HubWindow() = default;

void HubWindow::build(const FormFields& initial) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(12, 0, 12, 0);
  col->setSpacing(0);

  QLabel* heading = label(this, qs(PRODUCT_NAME) + qs(HEADING_MIDDLE) + qs(VERSION), "heading");
  QFont hf = heading->font();
  hf.setPointSize(11);
  hf.setBold(true);
  heading->setFont(hf);
  col->addSpacing(4);
  col->addWidget(heading, 0, Qt::AlignLeft);
  col->addSpacing(4);

  status_ = label(this, QString(), "status", COLOUR_STATUS);
  col->addWidget(status_, 0, Qt::AlignLeft);

  // Fields: columns keep their natural widths, flush left.
  auto* frm = new QWidget(this);
  frm->setObjectName("frm");
  auto* grid = new QGridLayout(frm);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  // Column 3 holds no widget and takes all the spare width, so the columns to its left keep their
  // natural widths.
  grid->setColumnStretch(3, 1);
  const Qt::Alignment cell = Qt::AlignLeft | Qt::AlignVCenter;

  port_ = entry(frm, initial.port, "port");
  buffer_ = entry(frm, initial.buffer_minutes, "buffer_minutes");
  idle_seconds_ = entry(frm, initial.idle_seconds, "idle_seconds");
  idle_enabled_ = new QCheckBox(qs(LABEL_IDLE), frm);
  idle_enabled_->setObjectName("idle_enabled");
  idle_enabled_->setChecked(initial.idle_enabled);

  grid->addWidget(label(frm, qs(LABEL_PORT), "port_label"), 0, 0, cell);
  grid->addWidget(padded(port_, 6, 0, 6, 0), 0, 1, cell);
  grid->addWidget(label(frm, qs(HINT_PORT), "port_hint", COLOUR_HINT), 0, 2, cell);
  grid->addWidget(padded(label(frm, qs(LABEL_BUFFER), "buffer_label"), 0, 6, 0, 6), 1, 0, cell);
  grid->addWidget(padded(buffer_, 6, 6, 6, 6), 1, 1, cell);
  grid->addWidget(label(frm, qs(HINT_BUFFER), "buffer_hint", COLOUR_HINT), 1, 2, cell);
  // The check box spans the label and field columns, and its seconds field sits in the hint
  // column.
  grid->addWidget(padded(idle_enabled_, 0, 4, 0, 4), 2, 0, 1, 2, cell);
  grid->addWidget(idle_seconds_, 2, 2, cell);
  grid->addWidget(label(frm, qs(HINT_IDLE), "idle_hint", COLOUR_HINT), 3, 2, cell);
  col->addSpacing(8);
  col->addWidget(frm);
  col->addSpacing(8);

  auto* btns = new QWidget(this);
  btns->setObjectName("btns");
  auto* row = new QHBoxLayout(btns);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* save = new QPushButton(qs(BUTTON_SAVE), btns);
  save->setObjectName("save");
  auto* monitor = new QPushButton(qs(BUTTON_MONITOR), btns);
  monitor->setObjectName("monitor");
  auto* exit = new QPushButton(qs(BUTTON_EXIT), btns);
  exit->setObjectName("exit");
  row->addWidget(save);
  row->addSpacing(8);
  row->addWidget(monitor);
  row->addSpacing(8);
  // The stretch pushes the exit button to the right edge.
  row->addStretch(1);
  row->addWidget(exit);
  col->addSpacing(10);
  col->addWidget(btns);
  col->addSpacing(10);
  connect(save, &QPushButton::clicked, this, &HubWindow::apply_settings);
  connect(monitor, &QPushButton::clicked, this, [this] { logic_.open_monitor(); });
  connect(exit, &QPushButton::clicked, this, &HubWindow::on_exit);

  message_ = wrapped(label(this, QString(), "message", COLOUR_MSG));
  QFont mf = message_->font();
  mf.setPointSize(10);
  mf.setBold(true);
  message_->setFont(mf);
  col->addWidget(message_, 0, Qt::AlignLeft);

  col->addWidget(wrapped(label(this, qs(HINT_BOTTOM), "hint", COLOUR_HINT)), 0, Qt::AlignLeft);
  col->addSpacing(8);
  col->addStretch(1);
}

FormFields HubWindow::fields() const {
  // The texts are passed as typed, in the order port, buffer, idle flag, idle seconds.
  return FormFields{port_->text().toStdString(), buffer_->text().toStdString(),
                    idle_enabled_->isChecked(), idle_seconds_->text().toStdString()};
}

void HubWindow::apply_settings() {
  // A save may turn the idle exit on, off or change its time.
  if (logic_.apply_settings(fields())) check_idle();
}

void HubWindow::check_idle() {
  // The idle time, clock and last activity are read anew on every call, so a changed setting takes
  // effect at the next check.
  const IdleStep step =
      idle_.next(hub_.runtime.idle_sec.load(), hub_.clock.now(), hub_.activity.last());
  switch (step.kind) {
    case IdleStep::off:
      idle_timer_.stop();
      break;
    // For example, 6 s left arms 6000 ms, and a 0.0004 s remainder rounds up to 1 ms rather than
    // 0. Two hours left is cut to one hour, after which next recomputes.
    case IdleStep::wait:
      // Activity since arming moves the deadline; an early wake re-arms.
      idle_timer_.start(
          static_cast<int>(std::ceil(std::min(step.wait_seconds * 1000.0, kMaxIdleWaitMs))));
      break;
    case IdleStep::exit:
      idle_timer_.stop();
      // Stops the service, then the shutdown hook brings us to on_exit.
      hub_.service.request_app_exit();
      break;
  }
}

void HubWindow::on_exit() {
  // Later calls do nothing: closing the window after the exit button, or the shutdown hook after a
  // close, finds exited_ already set.
  if (exited_) return;
  exited_ = true;
  refresh_timer_.stop();
  idle_timer_.stop();
  hub_.service.stop_server();
  hide();
  // Emitted last, after the server is stopped and the window hidden.
  emit closed();
}

void HubWindow::closeEvent(QCloseEvent* event) {
  // Accepting the event and then running on_exit makes the title-bar close act like the exit
  // button.
  event->accept();
  on_exit();
}

void HubWindow::set_status(const std::string& text) { status_->setText(qs(text)); }

void HubWindow::set_message(const std::string& text) { message_->setText(qs(text)); }

void HubWindow::set_message_colour(const char* colour) { set_text_colour(message_, colour); }

void HubWindow::raise_window() {
  // A minimised window is restored with showNormal; show alone would leave it minimised.
  if (isMinimized())
    showNormal();
  else
    show();
  raise();
  if (QWindow* handle = windowHandle()) {
    // The window stays on top only for ON_TOP_MS before the flag is cleared. The callback looks
    // the handle up again in case it has gone.
    handle->setFlag(Qt::WindowStaysOnTopHint, true);
    QTimer::singleShot(ON_TOP_MS, this, [this] {
      if (QWindow* h = windowHandle()) h->setFlag(Qt::WindowStaysOnTopHint, false);
    });
  }
  activateWindow();
}

// Goes through the replaceable hook, which by default is a critical message box titled with the
// program name.
void HubWindow::show_error(const std::string& text) { hooks_.show_error(this, qs(text)); }

std::optional<std::string> HubWindow::open_url(const std::string& url) {
  // openUrl reports a bare failure without an error text: nothing to show.
  hooks_.open_url(QUrl(qs(url)));
  return std::nullopt;
}

}  // namespace ostrel::ui
