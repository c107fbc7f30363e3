/*
 * Builds and runs the native settings window that implements WindowView, with WindowLogic deciding
 * what each event means. The constructor wires the hooks into HubAccess and WindowLogic. create()
 * registers the class, sizes the window for the system DPI, then corrects it for the monitor's
 * DPI. It then builds the fonts, the controls and the layout in that order and starts the refresh
 * timer. window_proc routes messages to handle(), which forwards clicks and timer ticks to the
 * logic and redoes fonts and layout on a DPI change. Closing, the Exit button and WM_HUB_EXIT all
 * end in on_exit.
 */
#include "ui/win32/hub_window.h"

#include <shellapi.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/constants.h"
#include "ui/win32/control_ids.h"
#include "ui/win32/dpi.h"
#include "ui/win32/ui_font.h"
#include "ui/win32/wide_text.h"
#include "ui/window_texts.h"

namespace ostrel::ui::win32 {

namespace {

// Timer IDs are per window; TIMER_NOT_TOPMOST and TIMER_IDLE are one-shot, each killed by its own
// handler before it acts.
enum TimerId : UINT_PTR { TIMER_REFRESH = 1, TIMER_NOT_TOPMOST, TIMER_IDLE };

// The longest single wait of the idle timer; a later deadline is reached by
// re-arming.
constexpr double kMaxIdleWaitMs = 3600.0 * 1000.0;

// Without WS_THICKFRAME or WS_MAXIMIZEBOX the size stays fixed, and create and WM_DPICHANGED
// recompute it from WINDOW_WIDTH and WINDOW_HEIGHT.
constexpr DWORD kWindowStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kWindowExStyle = 0;

// "#rgb" or "#rrggbb".
COLORREF parse_colour(const char* text) {
  // Text without a leading '#' becomes empty and so takes the system text colour; a three-digit
  // form doubles each digit, so "#3a7" becomes "33aa77".
  std::string hex(text && *text == '#' ? text + 1 : "");
  if (hex.size() == 3) hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
  if (hex.size() != 6) return GetSysColor(COLOR_BTNTEXT);
  const unsigned long v = std::stoul(hex, nullptr, 16);
  // For "33aa77", v is 0x33aa77 and the shifts give red 0x33, green 0xaa and blue 0x77.
  return RGB((v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
}

std::wstring window_text(HWND h) {
  const int n = GetWindowTextLengthW(h);
  // The extra character holds the terminator GetWindowTextW writes; the string is then cut to the
  // count actually copied, so a failed read gives an empty string.
  std::wstring text(static_cast<size_t>(n > 0 ? n : 0) + 1, L'\0');
  const int got = GetWindowTextW(h, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<size_t>(got > 0 ? got : 0));
  return text;
}

// Sets the text only when it differs, so that the 500 ms refresh does not
// make the controls flicker.  Returns true iff it changed.
bool set_text(HWND h, const std::wstring& text) {
  // A null handle counts as unchanged, so calls made before the controls exist do nothing.
  if (h == nullptr || window_text(h) == text) return false;
  SetWindowTextW(h, text.c_str());
  return true;
}

HFONT make_font(LOGFONTW lf, int points, bool bold, UINT dpi) {
  // Only a positive point size replaces the base height: 11 pt at 96 DPI gives -MulDiv(11, 96, 72)
  // = -15 pixels.
  if (points > 0) lf.lfHeight = -MulDiv(points, static_cast<int>(dpi), 72);
  if (bold) lf.lfWeight = FW_BOLD;
  return CreateFontIndirectW(&lf);
}

// Measures text in a font, on one line or wrapped at a width.
class Measure {
 public:
  // Holds the window's DC for the object's lifetime; copying is deleted so the DC is released
  // exactly once.
  explicit Measure(HWND hwnd) : hwnd_(hwnd), dc_(GetDC(hwnd)) {}
  ~Measure() {
    if (dc_) ReleaseDC(hwnd_, dc_);
  }
  Measure(const Measure&) = delete;
  Measure& operator=(const Measure&) = delete;

  SIZE line(HFONT font, const std::wstring& text) {
    // Each measurement selects the font and then restores the previous object, so the shared DC is
    // left as it was found.
    HGDIOBJ old = SelectObject(dc_, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc_, &tm);
    SIZE s{0, 0};
    if (!text.empty()) GetTextExtentPoint32W(dc_, text.c_str(), static_cast<int>(text.size()), &s);
    // The height comes from the font metrics rather than the extent, so even an empty string
    // measures one line high.
    s.cy = tm.tmHeight;
    SelectObject(dc_, old);
    return s;
  }

  SIZE wrapped(HFONT font, const std::wstring& text, int width) {
    HGDIOBJ old = SelectObject(dc_, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc_, &tm);
    // DT_CALCRECT only grows the bottom to the wrapped height without drawing; an empty text keeps
    // one line's height through the max below.
    RECT r{0, 0, width, 0};
    if (!text.empty())
      DrawTextW(dc_, text.c_str(), static_cast<int>(text.size()), &r,
                DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_LEFT | DT_EDITCONTROL);
    SelectObject(dc_, old);
    return SIZE{r.right - r.left, std::max<LONG>(r.bottom - r.top, tm.tmHeight)};
  }

 private:
  HWND hwnd_;
  HDC dc_;
};

void place(HWND h, int x, int y, int w, int hgt) {
  // SWP_NOZORDER keeps the children's creation order, which is the order Tab follows.
  if (h) SetWindowPos(h, nullptr, x, y, w, hgt, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

void show_error_box(HWND owner, const std::wstring& text) {
  // A handle that no longer names a window is dropped, so the box is shown without an owner.
  if (owner && !IsWindow(owner)) owner = nullptr;
  MessageBoxW(owner, text.c_str(), widen(PROGRAM_NAME).c_str(), MB_OK | MB_ICONERROR);
}

std::optional<std::wstring> shell_open(HWND owner, const std::wstring& url) {
  if (owner && !IsWindow(owner)) owner = nullptr;
  HINSTANCE r = ShellExecuteW(owner, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // ShellExecuteW reports success with a value above 32; nullopt means success to the caller.
  if (reinterpret_cast<INT_PTR>(r) > 32) return std::nullopt;
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the pointer,
  // hence the cast of &text and the LocalFree below.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message;
  if (n > 0 && text) {
    message.assign(text, n);
    // System messages end in a line break, which would show in the message line, so trailing CR,
    // LF and spaces are cut.
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
      message.pop_back();
  }
  if (text) LocalFree(text);
  // With no system text, the number shown is GetLastError's code or, when that is 0,
  // ShellExecuteW's own result.
  if (message.empty())
    message = L"ShellExecute error " +
              std::to_wstring(code ? code : static_cast<DWORD>(reinterpret_cast<INT_PTR>(r)));
  return message;
}

// Members initialise in declaration order: hooks_ is filled before access_ takes its
// save_settings, and access_ is built before logic_ refers to it.
HubWindow::HubWindow(const app::HubSettings& cfg, app::Hub& hub, std::string start_error,
                     WindowHooks hooks)
    : hub_(hub),
      hooks_(std::move(hooks)),
      access_(hub, hooks_.save_settings),
      logic_(access_, *this, std::move(start_error)),
      initial_(initial_fields(cfg)),
      message_colour_(parse_colour(COLOUR_MSG)) {
  // Each empty hook gets the real desktop call, so tests can replace only some of them.
  if (!hooks_.show_error) hooks_.show_error = show_error_box;
  if (!hooks_.open_url) hooks_.open_url = shell_open;
}

HubWindow::~HubWindow() {
  // DestroyWindow runs WM_NCDESTROY through window_proc, which clears hwnd_; the fonts go after,
  // once no control can still use them.
  if (hwnd_) DestroyWindow(hwnd_);
  delete_fonts();
}

bool HubWindow::create() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // The class is registered once per process, and a later HubWindow reuses it.
  if (!GetClassInfoExW(instance, WINDOW_CLASS, &wc)) {
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &HubWindow::window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // The executable's icon resource 1 is used, or the stock application icon when there is none.
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    if (wc.hIcon == nullptr) wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    // COLOR_BTNFACE + 1 in place of a brush is the Win32 convention for painting with that system
    // colour.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = WINDOW_CLASS;
    if (!RegisterClassExW(&wc)) return false;
  }

  // The monitor is unknown until the window exists, so the first size uses the system DPI.
  dpi_ = system_dpi();
  RECT rc{0, 0, scale(WINDOW_WIDTH, dpi_), scale(WINDOW_HEIGHT, dpi_)};
  adjust_window_rect(rc, kWindowStyle, kWindowExStyle, dpi_);
  const std::wstring title = widen(std::string(PRODUCT_NAME) + TITLE_SUFFIX);
  // window_proc sets hwnd_ on WM_NCCREATE.
  if (!CreateWindowExW(kWindowExStyle, WINDOW_CLASS, title.c_str(), kWindowStyle, CW_USEDEFAULT,
                       CW_USEDEFAULT, rc.right - rc.left, rc.bottom - rc.top, nullptr, nullptr,
                       instance, this))
    return false;

  // The monitor the window landed on may differ from the system's DPI.
  const UINT dpi = window_dpi(hwnd_);
  // For example, made at 96 DPI on a 144-DPI monitor, the client area is scaled by 1.5 and only
  // resized, keeping the position CW_USEDEFAULT chose.
  if (dpi != dpi_) {
    dpi_ = dpi;
    RECT r{0, 0, scale(WINDOW_WIDTH, dpi_), scale(WINDOW_HEIGHT, dpi_)};
    adjust_window_rect(r, kWindowStyle, kWindowExStyle, dpi_);
    SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // Fonts must exist before the controls, which take font_ when made, and the controls before
  // layout measures their texts.
  create_fonts();
  create_controls();
  layout();
  // The initial message may change the message text and so rerun layout; check_idle arms the idle
  // timer from the loaded settings before the first refresh.
  logic_.show_initial_message();
  check_idle();
  logic_.refresh_status();
  SetTimer(hwnd_, TIMER_REFRESH, REFRESH_MS, nullptr);
  return true;
}

void HubWindow::create_fonts() {
  // Deleting first lets a DPI change replace the old fonts; WM_DPICHANGED then sends the new ones
  // to every control.
  delete_fonts();
  const LOGFONTW base = ui_font(dpi_);
  font_ = CreateFontIndirectW(&base);
  heading_font_ = make_font(base, 11, true, dpi_);
  message_font_ = make_font(base, 10, true, dpi_);
}

void HubWindow::delete_fonts() {
  for (HFONT* f : {&font_, &heading_font_, &message_font_}) {
    // Resetting to null makes a second call harmless, as the destructor relies on.
    if (*f) DeleteObject(*f);
    *f = nullptr;
  }
}

void HubWindow::create_controls() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // Controls start with zero size and get their places from layout; a child window's ID travels in
  // the HMENU argument.
  auto make = [&](DWORD ex, const wchar_t* cls, const std::string& text, DWORD style, int id) {
    HWND h = CreateWindowExW(ex, cls, widen(text).c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0,
                             0, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                             nullptr);
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return h;
  };
  // SS_NOPREFIX keeps an '&' in the texts literal instead of underlining the next letter.
  const DWORD one_line = SS_LEFTNOWORDWRAP | SS_NOPREFIX;
  const DWORD wrapping = SS_LEFT | SS_NOPREFIX;
  const DWORD field = WS_TABSTOP | ES_AUTOHSCROLL | ES_LEFT;

  heading_ = make(0, L"STATIC", std::string(PRODUCT_NAME) + HEADING_MIDDLE + VERSION, one_line,
                  ID_HEADING);
  SendMessageW(heading_, WM_SETFONT, reinterpret_cast<WPARAM>(heading_font_), FALSE);
  status_ = make(0, L"STATIC", "", one_line, ID_STATUS);

  // Creation order is the Tab order: fields, check box, buttons.
  port_label_ = make(0, L"STATIC", LABEL_PORT, one_line, ID_PORT_LABEL);
  port_ = make(WS_EX_CLIENTEDGE, L"EDIT", initial_.port, field, ID_PORT);
  port_hint_ = make(0, L"STATIC", HINT_PORT, one_line, ID_PORT_HINT);
  buffer_label_ = make(0, L"STATIC", LABEL_BUFFER, one_line, ID_BUFFER_LABEL);
  buffer_ = make(WS_EX_CLIENTEDGE, L"EDIT", initial_.buffer_minutes, field, ID_BUFFER);
  buffer_hint_ = make(0, L"STATIC", HINT_BUFFER, one_line, ID_BUFFER_HINT);
  idle_enabled_ = make(0, L"BUTTON", LABEL_IDLE, WS_TABSTOP | BS_AUTOCHECKBOX, ID_IDLE_ENABLED);
  SendMessageW(idle_enabled_, BM_SETCHECK, initial_.idle_enabled ? BST_CHECKED : BST_UNCHECKED, 0);
  idle_seconds_ = make(WS_EX_CLIENTEDGE, L"EDIT", initial_.idle_seconds, field, ID_IDLE_SECONDS);
  idle_hint_ = make(0, L"STATIC", HINT_IDLE, one_line, ID_IDLE_HINT);

  save_ = make(0, L"BUTTON", BUTTON_SAVE, WS_TABSTOP | BS_PUSHBUTTON, ID_SAVE);
  monitor_ = make(0, L"BUTTON", BUTTON_MONITOR, WS_TABSTOP | BS_PUSHBUTTON, ID_MONITOR);
  exit_ = make(0, L"BUTTON", BUTTON_EXIT, WS_TABSTOP | BS_PUSHBUTTON, ID_EXIT);

  message_ = make(0, L"STATIC", "", wrapping, ID_MESSAGE);
  SendMessageW(message_, WM_SETFONT, reinterpret_cast<WPARAM>(message_font_), FALSE);
  hint_ = make(0, L"STATIC", HINT_BOTTOM, wrapping, ID_HINT);
  // The first field is the focus target until WM_ACTIVATE records another one.
  last_focus_ = port_;
}

// Stacks the contents top to bottom with the margins of the layout, every
// length given at 96 DPI and scaled to the window's.  Runs again when the
// DPI or the message line's text changes (its height follows the text).
void HubWindow::layout() {
  // hint_ is the last control made, so its presence means create_controls has finished.
  if (!hwnd_ || !hint_) return;
  const UINT d = dpi_;
  auto s = [d](int v) { return scale(v, d); };
  Measure m(hwnd_);

  const int left = s(12);
  const int wide = s(WINDOW_WIDTH) - 2 * left;
  const int wrap = s(WRAP_WIDTH);
  // Heights come from the digit "0" in font_; field_w fits ten digit widths plus padding, so
  // 7-pixel digits at 96 DPI give 78 pixels.
  const int line_h = m.line(font_, L"0").cy;
  const int label_h = line_h + s(2);
  const int field_h = line_h + s(8);
  const int field_w = m.line(font_, L"0").cx * 10 + s(8);
  auto text_w = [&](HWND h, HFONT f) {
    return static_cast<int>(m.line(f, window_text(h)).cx) + s(2);
  };

  int y = s(4);
  const int heading_h = m.line(heading_font_, L"0").cy + s(2);
  place(heading_, left, y, text_w(heading_, heading_font_), heading_h);
  y += heading_h + s(4);
  place(status_, left, y, wide, label_h);
  y += label_h;

  // The fields frame: a grid whose columns take their widest cell and whose
  // cells sit at the left of the cell, centred in the row's height.
  y += s(8);
  const int check_w = s(13) + s(6) + text_w(idle_enabled_, font_) + s(4);
  const int check_h = std::max(line_h, s(13)) + s(4);
  int col0 = std::max(text_w(port_label_, font_), text_w(buffer_label_, font_));
  int col1 = field_w + s(12);
  // For example, check_w 200 with col0 60 and col1 90 makes col1 140, so the check box fits across
  // the first two columns.
  if (check_w > col0 + col1) col1 = check_w - col0;  // the check box spans both
  int col2 = std::max(
      {text_w(port_hint_, font_), text_w(buffer_hint_, font_), text_w(idle_hint_, font_), field_w});
  // The hint column is capped so the grid never passes the inner width; longer hints are cut by
  // their controls.
  col2 = std::min(col2, wide - col0 - col1);
  const int x0 = left, x1 = left + col0, x2 = left + col0 + col1;

  const int row0 = std::max(label_h, field_h);
  const int row1 = std::max(label_h, field_h) + s(12);
  const int row2 = std::max(check_h + s(8), field_h);
  const int row3 = label_h;
  // For example, a 30-pixel row and a 24-pixel control put the control 3 pixels below the row's
  // top.
  auto centred = [](int row_y, int row_h, int h) { return row_y + (row_h - h) / 2; };

  place(port_label_, x0, centred(y, row0, label_h), col0, label_h);
  place(port_, x1 + s(6), centred(y, row0, field_h), field_w, field_h);
  place(port_hint_, x2, centred(y, row0, label_h), col2, label_h);
  y += row0;
  place(buffer_label_, x0, centred(y, row1, label_h), col0, label_h);
  place(buffer_, x1 + s(6), centred(y, row1, field_h), field_w, field_h);
  place(buffer_hint_, x2, centred(y, row1, label_h), col2, label_h);
  y += row1;
  place(idle_enabled_, x0, centred(y, row2, check_h), check_w, check_h);
  // The seconds field sits in the hint column, under the other hints, because the check box takes
  // the first two columns.
  place(idle_seconds_, x2, centred(y, row2, field_h), field_w, field_h);
  y += row2;
  place(idle_hint_, x2, centred(y, row3, label_h), col2, label_h);
  y += row3 + s(8);

  // The button frame: two buttons from the left, one at the right edge.
  y += s(10);
  const int button_h = line_h + s(12);
  auto button_w = [&](HWND h) { return text_w(h, font_) + s(22); };
  const int save_w = button_w(save_), monitor_w = button_w(monitor_), exit_w = button_w(exit_);
  place(save_, left, y, save_w, button_h);
  place(monitor_, left + save_w + s(8), y, monitor_w, button_h);
  // The Exit button is right-aligned to the same inner width the grid uses.
  place(exit_, left + wide - exit_w, y, exit_w, button_h);
  y += button_h + s(10);

  // The message and hint heights follow their current wrapped text, which is why set_message
  // reruns layout when the text changes.
  const SIZE msg = m.wrapped(message_font_, window_text(message_), wrap);
  place(message_, left, y, wrap, msg.cy);
  y += msg.cy;
  const SIZE hint = m.wrapped(font_, window_text(hint_), wrap);
  place(hint_, left, y, wrap, hint.cy);
  // The whole client area is repainted, since any control may have moved.
  InvalidateRect(hwnd_, nullptr, TRUE);
}

LRESULT CALLBACK HubWindow::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    // WM_NCCREATE is the first message carrying the this pointer given to CreateWindowExW;
    // messages before it reach DefWindowProcW through the null check below.
    auto* self = static_cast<HubWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<HubWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  // After the last message, clearing the pointer and hwnd_ keeps the destructor and on_exit from
  // touching a destroyed window.
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  return self->handle(msg, wp, lp);
}

LRESULT HubWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      // Only button clicks act; edit notifications such as EN_CHANGE are ignored.
      if (HIWORD(wp) == BN_CLICKED) on_command(LOWORD(wp));
      return 0;
    case WM_TIMER:
      switch (wp) {
        case TIMER_REFRESH:
          logic_.refresh_status();
          return 0;
        case TIMER_NOT_TOPMOST:
          KillTimer(hwnd_, TIMER_NOT_TOPMOST);
          SetWindowPos(hwnd_, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
          return 0;
        case TIMER_IDLE:
          KillTimer(hwnd_, TIMER_IDLE);
          check_idle();
          return 0;
      }
      break;
    case WM_HUB_EXIT:
    case WM_CLOSE:
      // The caption's close, the posted exit and the Exit button all end in on_exit, so the
      // service stops before the window is destroyed.
      on_exit();
      return 0;
    case WM_DESTROY:
      // Ends the GetMessageW loop in run_window.
      PostQuitMessage(0);
      return 0;
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wp);
      SetTextColor(dc, text_colour(reinterpret_cast<HWND>(lp)));
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      // Returning the button-face brush paints static controls in the window colour, with the text
      // colour chosen per control.
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_ACTIVATE:
      // Keep the keyboard focus where the user left it, as dialogs do.
      if (LOWORD(wp) == WA_INACTIVE) {
        HWND focus = GetFocus();
        // Only a focus inside this window is kept, so focus in another program is never restored
        // here.
        if (focus && IsChild(hwnd_, focus)) last_focus_ = focus;
      } else if (last_focus_) {
        SetFocus(last_focus_);
      }
      return 0;
    case WM_DPICHANGED: {
      // HIWORD(wp) holds the new DPI; fonts are rebuilt and sent to every control before the
      // resize, because layout measures with them.
      dpi_ = HIWORD(wp);
      create_fonts();
      for (HWND h : {status_, port_label_, port_, port_hint_, buffer_label_, buffer_, buffer_hint_,
                     idle_enabled_, idle_seconds_, idle_hint_, save_, monitor_, exit_, hint_})
        SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
      SendMessageW(heading_, WM_SETFONT, reinterpret_cast<WPARAM>(heading_font_), FALSE);
      SendMessageW(message_, WM_SETFONT, reinterpret_cast<WPARAM>(message_font_), FALSE);
      // The suggested place, at our own size for the new DPI.
      const RECT* suggested = reinterpret_cast<const RECT*>(lp);
      RECT r{0, 0, scale(WINDOW_WIDTH, dpi_), scale(WINDOW_HEIGHT, dpi_)};
      adjust_window_rect(r, kWindowStyle, kWindowExStyle, dpi_);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, r.right - r.left,
                   r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
      layout();
      return 0;
    }
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

void HubWindow::on_command(int id) {
  switch (id) {
    case ID_SAVE:
      apply_settings();
      break;
    case ID_MONITOR:
      logic_.open_monitor();
      break;
    case ID_EXIT:
      on_exit();
      break;
  }
}

FormFields HubWindow::fields() const {
  // The check box state is read as a bool, and the three edit texts are narrowed to std::string
  // for the logic.
  return FormFields{narrow(window_text(port_)), narrow(window_text(buffer_)),
                    SendMessageW(idle_enabled_, BM_GETCHECK, 0, 0) == BST_CHECKED,
                    narrow(window_text(idle_seconds_))};
}

void HubWindow::apply_settings() {
  // A save may turn the idle exit on or off, or change its time.
  if (logic_.apply_settings(fields())) check_idle();
}

void HubWindow::check_idle() {
  // After on_exit, or once the window is gone, no idle timer is armed again.
  if (exited_ || !hwnd_) return;
  const IdleStep step =
      idle_.next(hub_.runtime.idle_sec.load(), hub_.clock.now(), hub_.activity.last());
  switch (step.kind) {
    case IdleStep::off:
      KillTimer(hwnd_, TIMER_IDLE);
      break;
    case IdleStep::wait:
      // Activity since arming moves the deadline; an early wake re-arms.
      SetTimer(hwnd_, TIMER_IDLE,
               static_cast<UINT>(std::ceil(std::min(step.wait_seconds * 1000.0, kMaxIdleWaitMs))),
               nullptr);
      break;
    case IdleStep::exit:
      // The timer is killed first so no second exit request follows while the shutdown runs.
      KillTimer(hwnd_, TIMER_IDLE);
      // Stops the service; the shutdown hook then posts WM_HUB_EXIT to us.
      hub_.service.request_app_exit();
      break;
  }
}

void HubWindow::on_exit() {
  if (exited_) return;
  exited_ = true;
  if (hwnd_) {
    // Timers stop first so no refresh or idle check runs against a stopping service.
    KillTimer(hwnd_, TIMER_REFRESH);
    KillTimer(hwnd_, TIMER_IDLE);
    KillTimer(hwnd_, TIMER_NOT_TOPMOST);
  }
  hub_.service.stop_server();
  // DestroyWindow leads to WM_DESTROY, whose PostQuitMessage ends the message loop.
  if (hwnd_) DestroyWindow(hwnd_);
}

COLORREF HubWindow::text_colour(HWND control) const {
  // Colours are parsed again on each paint of the control, so only the message colour is cached.
  if (control == status_) return parse_colour(COLOUR_STATUS);
  if (control == message_) return message_colour_;
  if (control == port_hint_ || control == buffer_hint_ || control == idle_hint_ || control == hint_)
    return parse_colour(COLOUR_HINT);
  return GetSysColor(COLOR_BTNTEXT);
}

// Set through set_text, so the status refresh rewrites the text only when it changed.
void HubWindow::set_status(const std::string& text) { set_text(status_, widen(text)); }

void HubWindow::set_message(const std::string& text) {
  // The hint below moves when the message takes more or fewer lines.
  if (set_text(message_, widen(text))) layout();
}

void HubWindow::set_message_colour(const char* colour) {
  const COLORREF c = parse_colour(colour);
  // Repaints only on an actual change; WM_CTLCOLORSTATIC applies the new colour during the
  // repaint.
  if (c == message_colour_) return;
  message_colour_ = c;
  if (message_) InvalidateRect(message_, nullptr, TRUE);
}

void HubWindow::raise_window() {
  if (!hwnd_ || exited_) return;
  // A minimised window is restored; otherwise it is just shown.
  ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : SW_SHOW);
  // The system may refuse the foreground to a background process; being
  // top-most for a moment still puts the window in front of the user.
  SetForegroundWindow(hwnd_);
  BringWindowToTop(hwnd_);
  // TIMER_NOT_TOPMOST drops the top-most state after ON_TOP_MS, and focus is set only when both
  // steps succeed.
  if (!SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE)) return;
  if (!SetTimer(hwnd_, TIMER_NOT_TOPMOST, ON_TOP_MS, nullptr)) return;
  SetFocus(last_focus_ ? last_focus_ : port_);
}

// hwnd_ may be null here; show_error_box then shows the box without an owner.
void HubWindow::show_error(const std::string& text) { hooks_.show_error(hwnd_, widen(text)); }

std::optional<std::string> HubWindow::open_url(const std::string& url) {
  // A launch error is narrowed back for WindowLogic, and nullopt passes on as success.
  if (std::optional<std::wstring> error = hooks_.open_url(hwnd_, widen(url))) return narrow(*error);
  return std::nullopt;
}

}  // namespace ostrel::ui::win32
