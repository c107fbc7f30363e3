#pragma once
// Identifiers of the settings window's controls, also used by the window
// tests to find them.  They stay clear of IDOK and IDCANCEL, which the
// dialog keyboard handling sends for Enter and Esc.

namespace ostrel::ui::win32 {

inline constexpr const wchar_t* WINDOW_CLASS = L"OstrelHubSettingsWindow";

enum ControlId : int {
  ID_HEADING = 100,
  ID_STATUS,
  ID_PORT_LABEL,
  ID_PORT,
  ID_PORT_HINT,
  ID_BUFFER_LABEL,
  ID_BUFFER,
  ID_BUFFER_HINT,
  ID_IDLE_ENABLED,
  ID_IDLE_SECONDS,
  ID_IDLE_HINT,
  ID_SAVE,
  ID_MONITOR,
  ID_EXIT,
  ID_MESSAGE,
  ID_HINT,
};

}  // namespace ostrel::ui::win32
