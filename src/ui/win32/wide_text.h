#pragma once
// UTF-8 (the program's texts) to UTF-16 (the Win32 API's) and back.  Invalid
// input is replaced, never refused.

#include <string>
#include <string_view>

namespace ostrel::ui::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace ostrel::ui::win32
