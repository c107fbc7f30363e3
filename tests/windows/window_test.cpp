// The native settings window of OstrelHub.exe, driven from another program
// as a user would drive it: the test starts a copy of the executable in a
// fresh folder, finds its window by title, reads the controls, types into
// the fields and presses the buttons with window messages, and checks what
// the hub then does over HTTP and in its settings file.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_http.h"
#include "ui/win32/control_ids.h"
#include "ui/window_texts.h"

namespace ostrel::ui::win32 {
namespace {

namespace fs = std::filesystem;
using test::free_port;
using test::http_get;
using test::http_post;

constexpr auto kPatience = std::chrono::seconds(20);  // Wine may be slow to start a program
const std::string kNotice = "すでに起動中です（二重起動を検出しました）";

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

// Polls until done() holds or the patience runs out; true iff it held.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// The text of a control in another process (WM_GETTEXT crosses processes;
// GetWindowText does not ask the control).
std::string text_of(HWND h) {
  wchar_t buf[1024] = {};
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG,
                           5000, &got))
    return "<no answer>";
  return narrow(std::wstring(buf, got));
}

void type_into(HWND edit, const std::string& text) {
  const std::wstring w = widen(text);
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(w.c_str()), SMTO_ABORTIFHUNG,
                      5000, &ignored);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string settings_text(int port, const std::string& more = "") {
  return "{\r\n  \"port\": " + std::to_string(port) + more + "\r\n}";
}

std::string health_of(uint16_t port) {
  test::RawReply r = http_get(port, "/health");
  return r.status == 200 ? r.body : "";
}

// A socket that holds a port so that nobody else can bind it.
class PortHolder {
 public:
  explicit PortHolder(uint16_t port) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    s_ = socket(AF_INET, SOCK_STREAM, 0);
    BOOL on = TRUE;
    setsockopt(s_, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(s_, 4) == 0;
  }
  ~PortHolder() {
    closesocket(s_);
    WSACleanup();
  }
  bool ok() const { return ok_; }

 private:
  SOCKET s_;
  bool ok_ = false;
};

// One copy of OstrelHub.exe in a fresh folder, with its settings file.
class HubProcess {
 public:
  explicit HubProcess(const std::string& settings, const std::wstring& args = L"") {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    static int serial = 0;
    dir_ = fs::path(tmp) / (L"ostrel-window-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(++serial));
    fs::create_directories(dir_);
    fs::copy_file(fs::path(self).parent_path() / L"OstrelHub.exe", exe(),
                  fs::copy_options::overwrite_existing);
    if (!settings.empty()) std::ofstream(settings_path(), std::ios::binary) << settings;
    pi_ = start(args);
  }

  ~HubProcess() {
    for (HWND box : message_boxes()) PostMessageW(box, WM_COMMAND, IDOK, 0);
    if (pi_.hProcess) {
      if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(pi_.hProcess, 99);
        WaitForSingleObject(pi_.hProcess, 10000);
      }
      CloseHandle(pi_.hProcess);
      CloseHandle(pi_.hThread);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path exe() const { return dir_ / L"OstrelHub.exe"; }
  fs::path settings_path() const { return dir_ / L"hub_settings.json"; }

  // Another start of the same executable; the caller waits for and closes it.
  PROCESS_INFORMATION start(const std::wstring& args) const {
    std::wstring cmd = L"\"" + exe().wstring() + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, dir_.c_str(), &si,
                        &pi))
      ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    return pi;
  }

  // The settings window of this process, once it is shown.
  HWND window() {
    if (!window_)
      eventually([this] {
        window_ = top_level(WINDOW_CLASS, L"Ostrel_v2 Hub");
        return window_ != nullptr && IsWindowVisible(window_);
      });
    return window_;
  }
  HWND control(int id) { return GetDlgItem(window(), id); }
  std::string text(int id) { return text_of(control(id)); }

  void press(int id) {
    // Posted, not sent: a handler that opens a modal box would block a send.
    PostMessageW(window(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(control(id)));
  }

  // The error boxes this process shows: dialogs titled "OstrelHub".
  std::vector<HWND> message_boxes() const {
    std::vector<HWND> found;
    struct Ctx {
      DWORD pid;
      std::vector<HWND>* out;
    } ctx{pi_.dwProcessId, &found};
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
          auto* c = reinterpret_cast<Ctx*>(lp);
          DWORD pid = 0;
          GetWindowThreadProcessId(h, &pid);
          wchar_t cls[64] = {}, title[64] = {};
          GetClassNameW(h, cls, 64);
          GetWindowTextW(h, title, 64);
          if (pid == c->pid && std::wstring(cls) == L"#32770" &&
              std::wstring(title) == L"OstrelHub" && IsWindowVisible(h))
            c->out->push_back(h);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&ctx));
    return found;
  }

  // Waits for the one error box, returns its message and closes it with OK.
  std::string take_error_box() {
    HWND box = nullptr;
    if (!eventually([&] {
          auto boxes = message_boxes();
          box = boxes.empty() ? nullptr : boxes.front();
          return box != nullptr;
        }))
      return "<no box>";
    // The message is the box's static text; the icon is a static without one.
    std::string message;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      wchar_t cls[32] = {};
      GetClassNameW(child, cls, 32);
      if (lstrcmpiW(cls, L"Static") == 0 && message.empty()) message = text_of(child);
    }
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    eventually([&] { return !IsWindow(box); });
    return message;
  }

  // The process's exit code once it has ended, or STILL_ACTIVE.
  DWORD wait_exit() const {
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(kPatience.count() * 1000)) ==
        WAIT_OBJECT_0)
      GetExitCodeProcess(pi_.hProcess, &code);
    return code;
  }

  HANDLE process() const { return pi_.hProcess; }

 private:
  HWND top_level(const wchar_t* cls, const wchar_t* title) const {
    HWND h = nullptr;
    while ((h = FindWindowExW(nullptr, h, cls, title)) != nullptr) {
      DWORD pid = 0;
      GetWindowThreadProcessId(h, &pid);
      if (pid == pi_.dwProcessId) return h;
    }
    return nullptr;
  }

  fs::path dir_;
  PROCESS_INFORMATION pi_{};
  HWND window_ = nullptr;
};

// Whether any pixel of the control, as shown on the screen, has this colour.
// Text strokes of a bold font are wide enough to carry the exact colour.
bool shows_colour(HWND control, COLORREF colour) {
  RECT r{};
  GetWindowRect(control, &r);
  HDC screen = GetDC(nullptr);
  bool found = false;
  for (int y = r.top; y < r.bottom && !found; ++y)
    for (int x = r.left; x < r.right && !found; ++x) found = GetPixel(screen, x, y) == colour;
  ReleaseDC(nullptr, screen);
  return found;
}

const COLORREF kMessageBlue = RGB(0x1f, 0x4e, 0x79);
const COLORREF kAlertRed = RGB(0xc6, 0x28, 0x28);

std::string running_status(int port, int count) {
  return std::string(RUNNING_PREFIX) + std::to_string(port) + PENDING_PREFIX +
         std::to_string(count);
}

// ---- what the window shows ----

TEST(Win32Window, ShowsEveryTextAndTheFieldsFromTheSettingsFile) {
  const int port = free_port();
  HubProcess hub(settings_text(port,
                               ",\r\n  \"buffer_minutes\": 2.5,\r\n  \"idle_enabled\": true,"
                               "\r\n  \"idle_seconds\": 300"));
  HWND w = hub.window();
  ASSERT_NE(w, nullptr) << "no window titled \"Ostrel_v2 Hub\"";

  struct Case {
    int id;
    std::string text;
  } cases[] = {
      {ID_HEADING, "Ostrel_v2 Hub  2.0.0"},
      {ID_PORT_LABEL, LABEL_PORT},
      {ID_PORT_HINT, HINT_PORT},
      {ID_BUFFER_LABEL, LABEL_BUFFER},
      {ID_BUFFER_HINT, HINT_BUFFER},
      {ID_IDLE_ENABLED, LABEL_IDLE},
      {ID_IDLE_HINT, HINT_IDLE},
      {ID_SAVE, BUTTON_SAVE},
      {ID_MONITOR, BUTTON_MONITOR},
      {ID_EXIT, BUTTON_EXIT},
      {ID_MESSAGE, DEFAULT_MSG},
      {ID_HINT, HINT_BOTTOM},
      // The fields, from the settings file.
      {ID_PORT, std::to_string(port)},
      {ID_BUFFER, "2.5"},
      {ID_IDLE_SECONDS, "300"},
  };
  for (const Case& c : cases) EXPECT_EQ(hub.text(c.id), c.text) << "control " << c.id;
  EXPECT_EQ(SendMessageW(hub.control(ID_IDLE_ENABLED), BM_GETCHECK, 0, 0), BST_CHECKED);

  EXPECT_TRUE(eventually([&] { return hub.text(ID_STATUS) == running_status(port, 0); }))
      << hub.text(ID_STATUS);
  ASSERT_EQ(http_post(port, "/v1/publish", R"({"channel":"c","event":"open","ticket":"7"})").status,
            200);
  // The 500 ms refresh picks the new event up.
  EXPECT_TRUE(eventually([&] { return hub.text(ID_STATUS) == running_status(port, 1); }))
      << hub.text(ID_STATUS);
}

TEST(Win32Window, IsAFixedSizeWindowWithEveryControlInside) {
  HubProcess hub(settings_text(free_port()));
  HWND w = hub.window();
  ASSERT_NE(w, nullptr);

  wchar_t title[64] = {};
  GetWindowTextW(w, title, 64);
  EXPECT_EQ(std::wstring(title), L"Ostrel_v2 Hub");
  const LONG style = GetWindowLongW(w, GWL_STYLE);
  EXPECT_FALSE(style & WS_THICKFRAME) << "the user must not resize it";
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);

  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  RECT client{};
  GetClientRect(w, &client);
  EXPECT_EQ(client.right, MulDiv(WINDOW_WIDTH, dpi, 96));
  EXPECT_EQ(client.bottom, MulDiv(WINDOW_HEIGHT, dpi, 96));

  // Nothing is cut off at the edges, and the stack runs top to bottom.
  int previous_bottom = 0;
  for (int id : {ID_HEADING, ID_STATUS, ID_PORT, ID_BUFFER, ID_IDLE_ENABLED, ID_IDLE_HINT, ID_SAVE,
                 ID_MESSAGE, ID_HINT}) {
    RECT r{};
    GetWindowRect(hub.control(id), &r);
    MapWindowPoints(nullptr, w, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_GE(r.left, 0) << id;
    EXPECT_GE(r.top, previous_bottom) << id;
    EXPECT_LE(r.right, client.right) << id;
    EXPECT_LE(r.bottom, client.bottom) << id;
    EXPECT_GT(r.bottom - r.top, 0) << id;
    previous_bottom = r.bottom;
  }
  RECT exit{};
  GetWindowRect(hub.control(ID_EXIT), &exit);
  MapWindowPoints(nullptr, w, reinterpret_cast<POINT*>(&exit), 2);
  EXPECT_EQ(exit.right, client.right - MulDiv(12, dpi, 96))
      << "the exit button sits at the right edge";
}

// ---- save and restart ----

TEST(Win32Window, SaveMovesTheServiceToTheNewPortAndWritesTheFile) {
  const int old_port = free_port();
  HubProcess hub(settings_text(old_port, ",\r\n  \"extra\": 1"));
  ASSERT_NE(hub.window(), nullptr);
  ASSERT_NE(health_of(old_port), "");

  const int new_port = free_port();
  type_into(hub.control(ID_PORT), " " + std::to_string(new_port) + " ");
  type_into(hub.control(ID_BUFFER), "1.5");
  type_into(hub.control(ID_IDLE_SECONDS), "3");
  hub.press(ID_SAVE);

  EXPECT_TRUE(eventually([&] { return health_of(new_port) != ""; }));
  EXPECT_FALSE(http_get(old_port, "/health").connected);
  EXPECT_TRUE(eventually([&] { return hub.text(ID_MESSAGE) == SAVED_MSG; }))
      << hub.text(ID_MESSAGE);
  EXPECT_TRUE(eventually([&] { return hub.text(ID_STATUS) == running_status(new_port, 0); }));
  // Exactly the five keys, CR LF, no line break at the end; the extra key
  // is gone and the idle seconds are raised to their floor.
  EXPECT_EQ(read_file(hub.settings_path()),
            "{\r\n  \"host\": \"127.0.0.1\",\r\n  \"port\": " + std::to_string(new_port) +
                ",\r\n  \"buffer_minutes\": 1.5,\r\n  \"idle_enabled\": false,"
                "\r\n  \"idle_seconds\": 10\r\n}");
  EXPECT_NE(http_get(new_port, "/v1/stats").body.find("\"default_ttl_sec\":90"), std::string::npos);
}

TEST(Win32Window, RefusedInputShowsItsBoxAndChangesNothing) {
  const int port = free_port();
  HubProcess hub(settings_text(port));
  ASSERT_NE(hub.window(), nullptr);
  const std::string before = read_file(hub.settings_path());

  struct Case {
    const char* port;
    const char* buffer;
    const char* idle_seconds;
    const char* box;
  } cases[] = {
      {"abc", "5.0", "45", ERR_NUMBER},      {"18765.5", "5.0", "45", ERR_NUMBER},
      {"1023", "5.0", "45", ERR_PORT_RANGE}, {"65536", "5.0", "45", ERR_PORT_RANGE},
      {"18765", "0", "45", ERR_HOLD},        {"18765", "inf", "45", ERR_NUMBER},
      {"18765", "5.0", "", ERR_NUMBER},  // even with the check box off
      {"80", "-1", "x", ERR_NUMBER},     // several bad fields: conversion first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.port) + " / " + c.buffer + " / " + c.idle_seconds);
    type_into(hub.control(ID_PORT), c.port);
    type_into(hub.control(ID_BUFFER), c.buffer);
    type_into(hub.control(ID_IDLE_SECONDS), c.idle_seconds);
    hub.press(ID_SAVE);
    EXPECT_EQ(hub.take_error_box(), c.box);
  }
  EXPECT_NE(health_of(port), "") << "the service stays where it was";
  EXPECT_EQ(read_file(hub.settings_path()), before);
  EXPECT_EQ(hub.text(ID_MESSAGE), DEFAULT_MSG);
}

TEST(Win32Window, RefusedBindShowsTheErrorAndLeavesTheServiceStopped) {
  const int port = free_port();
  HubProcess hub(settings_text(port));
  ASSERT_NE(hub.window(), nullptr);

  const int taken = free_port();
  PortHolder holder(static_cast<uint16_t>(taken));
  ASSERT_TRUE(holder.ok());
  type_into(hub.control(ID_PORT), std::to_string(taken));
  hub.press(ID_SAVE);

  const std::string error = hub.take_error_box();
  EXPECT_NE(error, "<no box>");
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(hub.text(ID_MESSAGE), START_FAILED_PREFIX + error);
  EXPECT_TRUE(eventually([&] { return hub.text(ID_STATUS) == STOPPED_TEXT; }))
      << hub.text(ID_STATUS);
  EXPECT_FALSE(http_get(port, "/health").connected);
  // The new settings are saved all the same.
  EXPECT_NE(read_file(hub.settings_path()).find("\"port\": " + std::to_string(taken)),
            std::string::npos);

  hub.press(ID_MONITOR);
  EXPECT_EQ(hub.take_error_box(), ERR_MONITOR_STOPPED);
}

TEST(Win32Window, FailedBindAtStartOpensTheWindowWithoutService) {
  // An address this machine does not have.
  HubProcess hub(settings_text(free_port()), L"--host 192.0.2.1");
  ASSERT_NE(hub.window(), nullptr);
  EXPECT_EQ(hub.text(ID_MESSAGE).rfind(START_FAILED_PREFIX, 0), 0u) << hub.text(ID_MESSAGE);
  EXPECT_GT(hub.text(ID_MESSAGE).size(), std::string(START_FAILED_PREFIX).size());
  EXPECT_EQ(hub.text(ID_STATUS), STOPPED_TEXT);
}

TEST(Win32Window, MonitorButtonReportsABrowserThatCannotStart) {
  // The test prefix sends web addresses to a program that does not exist
  // (scripts/wine-prefix.reg): the launch fails with an error, which the
  // window shows with the URL.
  const int port = free_port();
  HubProcess hub(settings_text(port));
  ASSERT_NE(hub.window(), nullptr);
  ASSERT_NE(health_of(port), "");

  hub.press(ID_MONITOR);
  const std::string box = hub.take_error_box();
  const std::string head = std::string(ERR_BROWSER) + "\n" + "http://127.0.0.1:" + std::to_string(port) + "/\n";
  EXPECT_EQ(box.substr(0, head.size()), head);
  EXPECT_GT(box.size(), head.size()) << "the error's own text follows";
}

// ---- the duplicate-start notice ----

TEST(Win32Window, SecondStartRestoresTheWindowAndShowsTheNotice) {
  const int port = free_port();
  HubProcess hub(settings_text(port));
  HWND w = hub.window();
  ASSERT_NE(w, nullptr);
  HWND message = hub.control(ID_MESSAGE);
  EXPECT_TRUE(eventually([&] { return shows_colour(message, kMessageBlue); }));
  EXPECT_FALSE(shows_colour(message, kAlertRed));
  ShowWindow(w, SW_MINIMIZE);
  ASSERT_TRUE(eventually([&] { return IsIconic(w) != 0; }));

  PROCESS_INFORMATION second = hub.start(L"");
  ASSERT_EQ(WaitForSingleObject(second.hProcess, static_cast<DWORD>(kPatience.count() * 1000)),
            WAIT_OBJECT_0);
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(second.hProcess, &code);
  CloseHandle(second.hProcess);
  CloseHandle(second.hThread);
  EXPECT_EQ(code, 0u);

  EXPECT_TRUE(eventually([&] { return hub.text(ID_MESSAGE) == kNotice; })) << hub.text(ID_MESSAGE);
  EXPECT_TRUE(eventually([&] { return !IsIconic(w) && IsWindowVisible(w); }))
      << "the window was not restored";
  EXPECT_TRUE(eventually([&] { return shows_colour(message, kAlertRed); }))
      << "the notice is not red";
  // Only one window: the second start opened none.
  EXPECT_EQ(FindWindowExW(nullptr, w, WINDOW_CLASS, nullptr), nullptr);
}

// ---- ways out ----

TEST(Win32Window, EveryWayOutEndsTheProgramWithZero) {
  struct Case {
    const char* name;
    std::function<void(HubProcess&, int port)> leave;
  } cases[] = {
      {"exit button", [](HubProcess& h, int) { h.press(ID_EXIT); }},
      {"close request", [](HubProcess& h, int) { PostMessageW(h.window(), WM_CLOSE, 0, 0); }},
      {"shutdown request",
       [](HubProcess&, int port) { EXPECT_EQ(http_post(port, "/v1/shutdown", "{}").status, 200); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int port = free_port();
    HubProcess hub(settings_text(port));
    ASSERT_NE(hub.window(), nullptr);
    ASSERT_NE(health_of(port), "");
    c.leave(hub, port);
    EXPECT_EQ(hub.wait_exit(), 0u);
    EXPECT_FALSE(http_get(port, "/health").connected);
  }
}

TEST(Win32Window, IdleExitComesAfterTheIdleTimeSinceTheLastRequest) {
  const int port = free_port();
  HubProcess hub(settings_text(port, ",\r\n  \"idle_enabled\": true,\r\n  \"idle_seconds\": 10"));
  ASSERT_NE(hub.window(), nullptr);
  // Requests move the deadline: keep talking for a while, then fall silent.
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(health_of(port), "");
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  ASSERT_NE(health_of(port), "");
  const auto last_request = std::chrono::steady_clock::now();
  EXPECT_EQ(hub.wait_exit(), 0u);
  const double silent =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - last_request).count();
  EXPECT_GE(silent, 9.5) << "ended before the idle time had passed since the last request";
}

}  // namespace
}  // namespace ostrel::ui::win32
