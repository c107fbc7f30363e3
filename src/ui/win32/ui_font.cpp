#include "ui/win32/ui_font.h"

#include <initializer_list>

#include "ui/win32/dpi.h"

namespace ostrel::ui::win32 {

namespace {

// True iff the system has a font of this face with Japanese glyphs.
bool has_japanese_face(const wchar_t* face) {
  LOGFONTW want{};
  want.lfCharSet = SHIFTJIS_CHARSET;
  lstrcpynW(want.lfFaceName, face, LF_FACESIZE);
  HDC dc = GetDC(nullptr);
  if (dc == nullptr) return false;
  bool found = false;
  EnumFontFamiliesExW(
      dc, &want,
      [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) -> int {
        *reinterpret_cast<bool*>(found) = true;
        return 0;  // one is enough
      },
      reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, dc);
  return found;
}

}  // namespace

LOGFONTW ui_font(UINT dpi) {
  LOGFONTW font = message_font(dpi);
  if (has_japanese_face(font.lfFaceName)) return font;
  for (const wchar_t* face : {L"Yu Gothic UI", L"Meiryo UI", L"MS UI Gothic"}) {
    if (has_japanese_face(face)) {
      lstrcpynW(font.lfFaceName, face, LF_FACESIZE);
      font.lfCharSet = DEFAULT_CHARSET;
      return font;
    }
  }
  return font;  // font linking is all there is
}

}  // namespace ostrel::ui::win32
