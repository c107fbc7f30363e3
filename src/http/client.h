#pragma once
// A one-shot HTTP/1.0 client: one POST, one reply, with a time-out on the
// connection and on every wait for data.  Runs on the caller's thread with an
// io_context of its own; it starts no threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::http {

struct ClientReply {
  int status = 0;    // from the status line
  std::string body;  // raw bytes, as many as Content-Length says or until the close
};

// Posts `body` to http://address:port`target`.  `address` is a numeric IPv4 or
// IPv6 address (no name lookup).  Waits at most `timeout_sec` to connect, to
// send, and for each piece of the reply.  Returns nullopt on any failure: no
// connection, a time-out, a reply without a status line, or a reply over 1 MiB.
std::optional<ClientReply> post_once(std::string_view address, uint16_t port,
                                     std::string_view target, std::string_view content_type,
                                     std::string_view body, double timeout_sec);

}  // namespace ostrel::http
