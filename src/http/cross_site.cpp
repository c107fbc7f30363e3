/*
 * Judges the Host, Origin and Sec-Fetch-Site values of a request against the loopback names the
 * hub answers on. host_allowed splits a Host value into name and port and hands address literals
 * to Asio's parsers. origin_allowed compares against three fixed prefixes followed by the port in
 * decimal, and fetch_site_foreign matches two values. The functions share no state and fold case
 * with iequals from request.h.
 */
#include "http/cross_site.h"

#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>
#include <string>

#include "http/request.h"

namespace ostrel::http {

namespace {

// An empty string counts as all digits, so a missing or empty port passes.
bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Four dot-separated groups of digits.  Windows' address parser also takes
// shorthand forms such as "127.1", which the POSIX one refuses.
bool dotted_quad(std::string_view s) {
  int dots = 0;
  for (char c : s) {
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      return false;
  }
  return dots == 3;
}

}  // namespace

bool host_allowed(std::string_view host) {
  if (host.empty()) return true;
  std::string_view name;
  std::string_view port;
  if (host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    // For "[::1]:18765", close is 4, rest is ":18765" and port is "18765"; for "[::1]x", rest
    // starts with 'x' and the check above has already refused it.
    port = rest.empty() ? rest : rest.substr(1);
    asio::error_code ec;
    asio::ip::make_address_v6(std::string(host.substr(1, close - 1)), ec);
    if (ec) return false;
  } else {
    // rfind takes the last colon, so an unbracketed "::1" leaves the name ":", which fails
    // dotted_quad; with no colon, substr(0, npos) keeps the whole value as the name.
    size_t colon = host.rfind(':');
    name = host.substr(0, colon);
    if (colon != std::string_view::npos) port = host.substr(colon + 1);
    if (!iequals(name, "localhost")) {
      if (!dotted_quad(name)) return false;
      asio::error_code ec;
      asio::ip::make_address_v4(std::string(name), ec);
      if (ec) return false;
    }
  }
  return all_digits(port);
}

bool origin_allowed(std::string_view origin, uint16_t port) {
  const std::string p = std::to_string(port);
  for (std::string_view host : {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"})
    if (origin.size() == host.size() + p.size() && iequals(origin.substr(0, host.size()), host) &&
        origin.substr(host.size()) == p)
      return true;
  return false;
}

bool fetch_site_foreign(std::string_view sec_fetch_site) {
  return iequals(sec_fetch_site, "cross-site") || iequals(sec_fetch_site, "same-site");
}

}  // namespace ostrel::http
