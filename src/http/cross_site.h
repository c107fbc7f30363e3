#pragma once
// Protection against requests that a web page on another site makes a browser
// send to the hub (including DNS rebinding, where a foreign name resolves to
// the loopback address).  Pure functions; thread-safe.

#include <cstdint>
#include <string_view>

namespace ostrel::http {

// True iff a Host header value names an IPv4 literal, a bracketed IPv6
// literal or "localhost" (any case), each with or without ":port".  An empty
// value names nothing and passes.
bool host_allowed(std::string_view host);

// True iff an Origin header value is the hub's own origin on `port`:
// http://127.0.0.1:PORT, http://localhost:PORT or http://[::1]:PORT.
bool origin_allowed(std::string_view origin, uint16_t port);

// True iff a Sec-Fetch-Site value says the request comes from another site
// or a sibling site.
bool fetch_site_foreign(std::string_view sec_fetch_site);

}  // namespace ostrel::http
