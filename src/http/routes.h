#pragma once
// The hub's one route table: which store operation answers which GET or POST,
// how a request body becomes a JSON object, and the replies that belong to no
// store operation (health, shutdown, not found, invalid json, forbidden).
//
// The table never writes to a connection: it gives the connection either a
// complete reply or the number of body bytes to read first.  Failures that
// abandon a request (store::AbandonRequest, json::LimitExceeded, anything else
// a store operation throws) propagate to the connection, which closes without
// a reply.
//
// Thread safety: any number of requests may run through one Routes at once;
// it holds no state of its own beyond references.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "http/activity_clock.h"
#include "http/request.h"
#include "json/value.h"
#include "store/relay.h"

namespace ostrel::http {

// Bodies announced as longer than this are refused with 413 and never read.
inline constexpr int64_t MAX_BODY_BYTES = 1'048'576;

// A complete reply.  then_exit: once it is written, the hub is to exit.
struct Reply {
  std::string bytes;
  bool then_exit = false;
};

// Read up to `length` body bytes (fewer if the peer closes), then call
// Routes::handle_body.
struct ReadBody {
  size_t length = 0;
};

using Outcome = std::variant<Reply, ReadBody>;

class Routes {
 public:
  Routes(store::Relay& relay, ActivityClock& activity);

  // A GET or POST as it arrives: touches the activity clock, refuses foreign
  // requests (see cross_site.h), then dispatches.  `port` is the port the
  // request arrived on, which makes the hub's own origin.
  // REQUIRES: request.method is GET or POST.
  Outcome handle(const Request& request, uint16_t port);

  // Second step of a POST that asked for its body.
  Reply handle_body(const Request& request, std::string_view body);

  // The body's JSON object, or nullopt when the bytes are not one.  Invalid
  // UTF-8 becomes U+FFFD first; empty bytes are {}.  Throws LimitExceeded.
  static std::optional<json::Object> read_json(std::string_view body);

  // The first Content-Length value: absent or empty is 0, else as_int of the
  // text.  Throws store::AbandonRequest when it is no whole number.
  static int64_t content_length(const Request& request);

 private:
  Outcome do_GET(const Request& request, std::string_view path);
  // body: nullopt until the body has been read.
  Outcome do_POST(const Request& request, std::string_view path,
                  std::optional<std::string_view> body);

  store::Relay& relay_;
  ActivityClock& activity_;
};

}  // namespace ostrel::http
