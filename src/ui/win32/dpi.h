#pragma once
// Per-monitor DPI support.  The calls are looked up at run time so that the
// program still starts on systems that lack them, where it falls back to the
// system-wide DPI.

#include <windows.h>

namespace ostrel::ui::win32 {

// Makes the process per-monitor DPI aware.  Call before the first window.
void enable_per_monitor_dpi();

// The DPI of the monitor showing hwnd, or of the system.
UINT window_dpi(HWND hwnd);
UINT system_dpi();

// The window rectangle for a client rectangle at the given DPI.
void adjust_window_rect(RECT& rect, DWORD style, DWORD ex_style, UINT dpi);

// The system's message font (the desktop's default UI font) at the given DPI.
LOGFONTW message_font(UINT dpi);

// value (in 96-DPI pixels) at dpi.
inline int scale(int value, UINT dpi) { return MulDiv(value, static_cast<int>(dpi), 96); }

}  // namespace ostrel::ui::win32
