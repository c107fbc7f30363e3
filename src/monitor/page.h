#pragma once
// The monitor page document, embedded into the program at build time from
// page.html beside this file.

#include <string_view>

namespace ostrel::monitor {

// The page's UTF-8 bytes; the same on every call.
std::string_view monitor_page_html();

}  // namespace ostrel::monitor
