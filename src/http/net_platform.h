#pragma once
// The few socket details that differ between POSIX and Windows.

#include <asio/ip/tcp.hpp>
#include <string>
#include <system_error>

namespace ostrel::http {

// Lets a restarted hub bind its port again at once (POSIX: SO_REUSEADDR).
// On Windows, where SO_REUSEADDR would let a second socket share a port that
// is in use, the port is claimed exclusively instead, so that a taken port is
// refused there too.
void set_address_reuse(asio::ip::tcp::acceptor& acceptor, std::error_code& ec);

// "[Errno N] message" in the system's own words, as UTF-8.
std::string error_text(const std::error_code& ec);

}  // namespace ostrel::http
