#pragma once
// The window's font: the desktop's UI font when it has Japanese glyphs (as on
// a Japanese Windows), else the first Japanese UI font the system has.  Font
// linking would fill in the glyphs of a Latin face, but not for every weight
// on every system, and the window's texts are all Japanese.

#include <windows.h>

namespace ostrel::ui::win32 {

// The base font at the given DPI, regular weight.
LOGFONTW ui_font(UINT dpi);

}  // namespace ostrel::ui::win32
