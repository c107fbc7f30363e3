#pragma once
// A blocking HTTP client for tests that controls every byte it sends: one
// connection, the given bytes, then everything the server writes until it
// closes the connection (or the time-out passes).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::test {

struct RawReply {
  bool connected = false;  // the TCP connection was made
  bool timed_out = false;  // the server did not close within the time-out
  std::string bytes;       // everything received
  // Parsed from bytes; status 0 when no status line arrived (abandoned request).
  int status = 0;
  std::string head;  // status line and headers, CR LF kept
  std::string body;
  std::optional<std::string> header(std::string_view name) const;  // first match, any case
};

// Sends `request` as is to 127.0.0.1:port and reads until the server closes.
RawReply raw_exchange(uint16_t port, std::string_view request, double timeout_sec = 5.0);

// Convenience: a well-formed HTTP/1.0 GET or POST with Content-Length.
RawReply http_get(uint16_t port, std::string_view target);
RawReply http_post(uint16_t port, std::string_view target, std::string_view body);

// A port that was free a moment ago on 127.0.0.1.
uint16_t free_port();

}  // namespace ostrel::test
