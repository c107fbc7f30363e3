// Windows side of platform.h.  Paths are wide throughout; texts that leave
// this file are UTF-8.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <thread>

#include "app/platform.h"

namespace ostrel::app {

namespace {

std::string utf8_from_wide(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

bool usable_handle(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// Points `stream` at `device` ("CONOUT$" or "NUL"); leaves it alone on failure.
void reopen(FILE* stream, const char* device) {
  FILE* f = nullptr;
  (void)freopen_s(&f, device, "w", stream);
}

bool write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// The console control handler has no context argument, so the watcher is
// found through an event named after this process rather than a global.
std::wstring interrupt_event_name(DWORD pid) {
  return L"Local\\OstrelHub_Interrupt_" + std::to_wstring(pid);
}

BOOL WINAPI on_console_control(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE,
                            interrupt_event_name(GetCurrentProcessId()).c_str());
      if (e == nullptr) return FALSE;
      SetEvent(e);
      CloseHandle(e);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

void prepare_console_streams() {
  // A GUI-subsystem program gets no console of its own.  Streams the parent
  // redirected are kept; otherwise write to the parent's console if there is
  // one, else to nowhere.
  bool out_ok = usable_handle(STD_OUTPUT_HANDLE);
  bool err_ok = usable_handle(STD_ERROR_HANDLE);
  // Attached even when both streams are redirected, so that Ctrl+C in the
  // console the hub was started from still reaches its control handler.
  const bool console = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
  if (!out_ok) reopen(stdout, console ? "CONOUT$" : "NUL");
  if (!err_ok) reopen(stderr, console ? "CONOUT$" : "NUL");
}

std::vector<std::string> program_arguments(int, char**) {
  std::vector<std::string> args;
  int n = 0;
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wargv == nullptr) return args;
  for (int i = 1; i < n; ++i) args.push_back(utf8_from_wide(wargv[i]));
  LocalFree(wargv);
  return args;
}

std::filesystem::path executable_dir() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      std::error_code ec;
      return std::filesystem::current_path(ec);
    }
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf).parent_path();
    }
    if (buf.size() >= 32768) {
      std::error_code ec;
      return std::filesystem::current_path(ec);
    }
    buf.resize(buf.size() * 2);
  }
}

std::string_view text_file_newline() { return "\r\n"; }

bool replace_file(const std::filesystem::path& target, std::string_view bytes) {
  std::filesystem::path tmp = target;
  tmp += L".tmp";
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = write_all(h, bytes) && FlushFileBuffers(h);
  ok = CloseHandle(h) && ok;
  if (!ok || !MoveFileExW(tmp.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(tmp.c_str());
    return false;
  }
  return true;
}

// Windows has no signal mask; the console handler below does the work.
void block_interrupt_signals() {}
void unblock_interrupt_signals() {}

struct InterruptWatch::Impl {
  std::function<void()> on_interrupt;
  HANDLE interrupt = nullptr;  // set by the console handler
  HANDLE quit = nullptr;       // set by the destructor
  std::thread thread;

  void run() {
    HANDLE both[2] = {quit, interrupt};
    for (;;) {
      DWORD r = WaitForMultipleObjects(2, both, FALSE, INFINITE);
      if (r == WAIT_OBJECT_0 + 1) {
        on_interrupt();
        continue;
      }
      return;  // quit, or the wait itself failed
    }
  }
};

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt)
    : impl_(std::make_unique<Impl>()) {
  impl_->on_interrupt = std::move(on_interrupt);
  impl_->interrupt =
      CreateEventW(nullptr, FALSE, FALSE, interrupt_event_name(GetCurrentProcessId()).c_str());
  impl_->quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (impl_->interrupt == nullptr || impl_->quit == nullptr) return;
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
  SetConsoleCtrlHandler(on_console_control, TRUE);
}

InterruptWatch::~InterruptWatch() {
  SetConsoleCtrlHandler(on_console_control, FALSE);
  if (impl_->thread.joinable()) {
    SetEvent(impl_->quit);
    impl_->thread.join();
  }
  if (impl_->interrupt) CloseHandle(impl_->interrupt);
  if (impl_->quit) CloseHandle(impl_->quit);
}

}  // namespace ostrel::app
