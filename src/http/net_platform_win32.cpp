// clang-format off
#include "http/net_platform.h"  // Asio first: it brings winsock2.h before windows.h
#include <windows.h>
// clang-format on

namespace ostrel::http {

// Asio has no named option for SO_EXCLUSIVEADDRUSE, so its generic boolean socket option carries
// it.
void set_address_reuse(asio::ip::tcp::acceptor& acceptor, std::error_code& ec) {
  using exclusive_address_use =
      asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  acceptor.set_option(exclusive_address_use(true), ec);
}

void raise_open_file_limit(size_t) {}

namespace {

// The system's message in UTF-8 (Asio's own message is in the ANSI code page).
std::string system_message(DWORD code) {
  wchar_t* wide = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER, the system allocates the text and writes its address into
  // `wide`, hence the pointer-to-pointer cast and the LocalFree below.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
  std::string out;
  if (n > 0 && wide) {
    while (n > 0 && (wide[n - 1] == L'\r' || wide[n - 1] == L'\n' || wide[n - 1] == L' ')) --n;
    // The first call only measures the UTF-8 length; a zero or negative result leaves `out` empty.
    int len =
        WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<size_t>(len > 0 ? len : 0));
    if (len > 0)
      WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), out.data(), len, nullptr, nullptr);
  }
  if (wide) LocalFree(wide);
  return out;
}

}  // namespace

std::string error_text(const std::error_code& ec) {
  std::string message;
  // Only system-category codes are Windows error numbers; other codes, and any code FormatMessageW
  // has no text for, fall back to ec.message().
  if (ec.category() == asio::system_category())
    message = system_message(static_cast<DWORD>(ec.value()));
  if (message.empty()) message = ec.message();
  return "[Errno " + std::to_string(ec.value()) + "] " + message;
}

}  // namespace ostrel::http
