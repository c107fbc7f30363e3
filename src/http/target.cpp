/*
 * Reduces a raw request target to what the router compares. normalize_path yields a path, query_of
 * slices out the raw query, and Query splits that query at '&' into pairs decoded by
 * decode_component. normalize_path folds leading slashes before it strips the scheme and
 * authority, so "//v1/pull" is read as a path, not as a host.
 */
#include "http/target.h"

#include "json/utf8.h"

namespace ostrel::http {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_scheme_char(char c) {
  return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The target without its scheme and authority, if it has them.
std::string_view strip_scheme_and_host(std::string_view t) {
  // A scheme must start with a letter and hold only scheme characters up to the first ':'; "/a:b"
  // and "1x:y" come back unchanged.
  if (t.empty() || !is_alpha(t[0])) return t;
  size_t colon = t.find(':');
  if (colon == std::string_view::npos) return t;
  for (size_t i = 0; i < colon; ++i)
    if (!is_scheme_char(t[i])) return t;
  t.remove_prefix(colon + 1);
  if (t.substr(0, 2) == "//") {
    size_t end = t.find_first_of("/?#", 2);
    t.remove_prefix(end == std::string_view::npos ? t.size() : end);
  }
  return t;
}

}  // namespace

std::string normalize_path(std::string_view target) {
  if (target.substr(0, 2) == "//") {
    size_t first = target.find_first_not_of('/');
    // Keeps exactly one slash: for "///v1" first is 3, so two are removed. An all-slash target
    // keeps only its last slash.
    target.remove_prefix(first == std::string_view::npos ? target.size() - 1 : first - 1);
  }
  std::string_view path = strip_scheme_and_host(target);
  path = path.substr(0, path.find_first_of("?#"));

  size_t last_slash = path.rfind('/');
  // Searching for ';' only from the last slash lets "/v1;x/pull" keep its params. In
  // "/v1/health;a=b/" the last segment is empty, so nothing is cut.
  size_t params = path.find(';', last_slash == std::string_view::npos ? 0 : last_slash);
  if (params != std::string_view::npos) path = path.substr(0, params);

  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  return std::string(path);
}

std::string_view query_of(std::string_view target) {
  target = target.substr(0, target.find('#'));
  size_t q = target.find('?');
  if (q == std::string_view::npos) return {};
  return target.substr(q + 1);
}

std::string decode_component(std::string_view raw) {
  std::string bytes;
  bytes.reserve(raw.size());
  bool escaped = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 &&
               hex_value(raw[i + 2]) >= 0) {
      // Two hex digits make one byte: "%E3" gives 14*16+3 = 227.
      bytes.push_back(static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2])));
      i += 2;
      escaped = true;
    } else {
      if (static_cast<unsigned char>(c) >= 0x80) escaped = true;
      bytes.push_back(c);
    }
  }
  // Plain ASCII needs no UTF-8 check.
  return escaped ? json::sanitize_utf8(bytes) : bytes;
}

Query::Query(std::string_view raw) {
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view piece = raw.substr(0, amp);
    raw.remove_prefix(amp == std::string_view::npos ? raw.size() : amp + 1);
    size_t eq = piece.find('=');
    // Skips "flag" and "limit=", but keeps "=anon" under the empty name.
    if (eq == std::string_view::npos || eq + 1 == piece.size()) continue;
    pairs_.emplace_back(decode_component(piece.substr(0, eq)),
                        decode_component(piece.substr(eq + 1)));
  }
}

std::optional<std::string_view> Query::get(std::string_view name) const {
  // Scans in query order, so for a repeated name the first kept value wins.
  for (const auto& [n, v] : pairs_)
    if (n == name) return std::string_view(v);
  return std::nullopt;
}

std::string Query::get_or(std::string_view name, std::string_view fallback) const {
  auto v = get(name);
  return std::string(v ? *v : fallback);
}

}  // namespace ostrel::http
