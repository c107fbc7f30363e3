#pragma once
// The few socket details that differ between POSIX and Windows.

#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <string>
#include <system_error>

namespace ostrel::http {

// Lets a restarted hub bind its port again at once (POSIX: SO_REUSEADDR).
// On Windows, where SO_REUSEADDR would let a second socket share a port that
// is in use, the port is claimed exclusively instead, so that a taken port is
// refused there too.
void set_address_reuse(asio::ip::tcp::acceptor& acceptor, std::error_code& ec);

// POSIX: raises the soft limit of open files to `wanted` where the hard
// limit allows, so that the connection cap, not a low default limit (often
// 1024), bounds how many clients are held at once.  Never lowers it.
// Windows has no such limit for sockets: nothing to do.
void raise_open_file_limit(size_t wanted);

// "[Errno N] message" in the system's own words, as UTF-8.
std::string error_text(const std::error_code& ec);

}  // namespace ostrel::http
