/*
 * Resolves the DPI-aware user32 calls by name on every call and falls back to older system-wide
 * calls when a lookup or a call fails. window_dpi falls back to system_dpi, which in turn reads
 * the screen's device caps. message_font either takes the font at the asked DPI, scales the
 * system-DPI font, or builds a 9-point default.
 */
#include "ui/win32/dpi.h"

namespace ostrel::ui::win32 {

namespace {

// GetProcAddress gives a generic pointer; the detour through void(*)() is the
// one cast between function types that the compiler accepts quietly.
template <typename F>
F user32_function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  // A missing export leaves p null, which converts to a null F, so each caller's if-test falls
  // through to its fallback.
  if (user32 == nullptr) return nullptr;
  FARPROC p = GetProcAddress(user32, name);
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
}

using SetContextFn = BOOL(WINAPI*)(HANDLE);
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetDpiForSystemFn = UINT(WINAPI*)();
using AdjustForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
using SystemParametersForDpiFn = BOOL(WINAPI*)(UINT, UINT, void*, UINT, UINT);

// DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 and _V1.
const HANDLE kPerMonitorV2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
const HANDLE kPerMonitorV1 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-3));

UINT screen_dpi() {
  HDC dc = GetDC(nullptr);
  // Without a screen DC the result is 96, the baseline that scale() divides by.
  int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (dc) ReleaseDC(nullptr, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

}  // namespace

void enable_per_monitor_dpi() {
  if (auto set_context = user32_function<SetContextFn>("SetProcessDpiAwarenessContext")) {
    // V2 is asked for first; if both requests return FALSE, the older process-wide awareness call
    // is used instead.
    if (set_context(kPerMonitorV2) || set_context(kPerMonitorV1)) return;
  }
  SetProcessDPIAware();
}

UINT system_dpi() {
  if (auto get = user32_function<GetDpiForSystemFn>("GetDpiForSystem")) return get();
  return screen_dpi();
}

UINT window_dpi(HWND hwnd) {
  if (auto get = user32_function<GetDpiForWindowFn>("GetDpiForWindow")) {
    UINT dpi = get(hwnd);
    // A zero result is not returned, since scale() would then shrink every length to 0; the system
    // DPI is used instead.
    if (dpi > 0) return dpi;
  }
  return system_dpi();
}

void adjust_window_rect(RECT& rect, DWORD style, DWORD ex_style, UINT dpi) {
  if (auto adjust = user32_function<AdjustForDpiFn>("AdjustWindowRectExForDpi")) {
    if (adjust(&rect, style, FALSE, ex_style, dpi)) return;
  }
  AdjustWindowRectEx(&rect, style, FALSE, ex_style);
}

LOGFONTW message_font(UINT dpi) {
  NONCLIENTMETRICSW m{};
  m.cbSize = sizeof m;
  if (auto get = user32_function<SystemParametersForDpiFn>("SystemParametersInfoForDpi")) {
    if (get(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0, dpi)) return m.lfMessageFont;
  }
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0)) {
    // Given at the system DPI; bring it to the one asked for.
    m.lfMessageFont.lfHeight =
        MulDiv(m.lfMessageFont.lfHeight, static_cast<int>(dpi), static_cast<int>(system_dpi()));
    return m.lfMessageFont;
  }
  LOGFONTW fallback{};
  // A negative height is a character height in pixels; at 96 DPI this is -MulDiv(9, 96, 72) = -12.
  fallback.lfHeight = -MulDiv(9, static_cast<int>(dpi), 72);
  fallback.lfCharSet = DEFAULT_CHARSET;
  lstrcpyW(fallback.lfFaceName, L"Segoe UI");
  return fallback;
}

}  // namespace ostrel::ui::win32
