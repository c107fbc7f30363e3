/*
 * Holds the fixed UTF-8 texts, colours and sizes shared by the window logic, its views and their
 * tests. The logic joins some of them with numbers, so their spacing is part of what the user
 * sees.
 */
#pragma once
// The window's fixed texts and colours, shared by the logic, every view and
// their tests.  All texts are UTF-8.

namespace ostrel::ui {

inline constexpr const char* TITLE_SUFFIX = " Hub";      // after PRODUCT_NAME
inline constexpr const char* HEADING_MIDDLE = " Hub  ";  // between PRODUCT_NAME and VERSION

inline constexpr const char* DEFAULT_MSG =
    "常駐中です。ポート変更後は EA の HubPort / WebRequest も合わせてください。";
inline constexpr const char* START_FAILED_PREFIX = "起動失敗: ";
inline constexpr const char* SAVED_MSG = "設定を保存して再起動しました";
// The status text is RUNNING_PREFIX, port, PENDING_PREFIX, count; the tests compare it whole, so
// the double spaces in both prefixes matter.
inline constexpr const char* RUNNING_PREFIX = "稼働中  http://127.0.0.1:";  // then the port
inline constexpr const char* PENDING_PREFIX = "  未処理:";                  // then the count
inline constexpr const char* STOPPED_TEXT = "停止中";

inline constexpr const char* LABEL_PORT = "ポート";
// Hint and ERR_PORT_RANGE name the range the checks enforce: the tests accept 1024 and 65535 and
// refuse 1023 and 65536.
inline constexpr const char* HINT_PORT = "範囲 1024-65535 / 推奨 18765";
inline constexpr const char* LABEL_BUFFER = "保持時間(分)";
inline constexpr const char* HINT_BUFFER = "推奨 5分（コピー完了まで再配信）";
inline constexpr const char* LABEL_IDLE = "EA通信がないとき自動終了";
inline constexpr const char* HINT_IDLE = "秒（既定は常駐のまま）";
inline constexpr const char* BUTTON_SAVE = "設定を保存して再起動";
inline constexpr const char* BUTTON_MONITOR = "ブラウザで監視を開く";
inline constexpr const char* BUTTON_EXIT = "終了";
inline constexpr const char* HINT_BOTTOM =
    "最小化するとタスクバーに残ります。終了で完全停止（ファイルロック解除）。";

inline constexpr const char* ERR_NUMBER = "数値が不正です";
inline constexpr const char* ERR_PORT_RANGE = "ポートは 1024〜65535（推奨 18765）";
inline constexpr const char* ERR_HOLD = "保持時間は 0 より大きく（推奨 5分）";
inline constexpr const char* ERR_MONITOR_PORT =
    "ポートが不正です。設定を保存してから開いてください。";
inline constexpr const char* ERR_MONITOR_STOPPED =
    "ハブが停止中です。設定を保存して起動してから開いてください。";
inline constexpr const char* ERR_BROWSER = "ブラウザを開けませんでした";

inline constexpr const char* COLOUR_STATUS = "#1a5c3a";
inline constexpr const char* COLOUR_HINT = "#555";
// COLOUR_MSG is the message line's normal colour and the one restored when an alert ends.
inline constexpr const char* COLOUR_MSG = "#1f4e79";
// COLOUR_ALERT is set while an alert's text is on the message line.
inline constexpr const char* COLOUR_ALERT = "#c62828";

inline constexpr int WINDOW_WIDTH = 420;
inline constexpr int WINDOW_HEIGHT = 310;
inline constexpr int WRAP_WIDTH = 390;
// The refresh period, matching the 500 ms at which window_logic.h says the view calls
// refresh_status.
inline constexpr int REFRESH_MS = 500;
inline constexpr int ON_TOP_MS = 400;

}  // namespace ostrel::ui
