// Fuzz target for the HTTP request reader: the head parser, path
// normalisation and query decoding.
//
// Invariants checked:
//  - the parser gives the same answer whether the bytes arrive at once or in
//    pieces (split points taken from the input), and the storage may move
//    between calls;
//  - an accepted head holds a method of token characters, a target without
//    blanks or controls, header names of token characters and values without
//    blanks at either end, and a body offset inside the input; written out
//    again in canonical form it reads back to the same request;
//  - a refused head says 400, 414 or 431;
//  - a normalised path is never empty, holds no "?" or "#", and ends in "/"
//    only when it is "/";
//  - decoded query names and values are valid UTF-8; a kept value is never
//    empty; the first value of a name wins; percent-encoding every byte and
//    decoding gives back the bytes with invalid UTF-8 replaced.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "http/request_parser.h"
#include "http/target.h"
#include "json/utf8.h"

namespace {

using ostrel::http::Request;
using ostrel::http::RequestParser;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos)
      return false;
  }
  return true;
}

struct Outcome {
  RequestParser::Result result = RequestParser::Result::need_more;
  int status = 0;
  size_t body_offset = 0;
  std::string method, target;
  int major = 0, minor = 0;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Feeds `bytes` through a fresh parser.  Each call gets a fresh copy of the
// prefix received so far, so views from an earlier call would dangle (ASan
// catches a parser that keeps them).  `cuts` are the prefix lengths at which
// the parser is called before the whole input.
Outcome feed(std::string_view bytes, const std::vector<size_t>& cuts) {
  RequestParser parser;
  Outcome o;
  std::string storage;
  auto call = [&](size_t n) {
    std::string fresh(bytes.substr(0, n));
    storage.swap(fresh);  // the previous buffer is freed when fresh goes
    o.result = parser.parse(storage);
    return o.result != RequestParser::Result::need_more;
  };
  bool done = false;
  for (size_t n : cuts)
    if ((done = call(n))) break;
  if (!done) call(bytes.size());
  if (o.result == RequestParser::Result::bad) o.status = parser.error_status();
  if (o.result == RequestParser::Result::good) {
    const Request r = parser.request(storage);
    o.body_offset = parser.body_offset();
    o.method = r.method;
    o.target = r.target;
    o.major = r.version_major;
    o.minor = r.version_minor;
    for (const auto& h : r.headers) o.headers.emplace_back(h.name, h.value);
  }
  return o;
}

bool same(const Outcome& a, const Outcome& b) {
  return a.result == b.result && a.status == b.status && a.method == b.method &&
         a.target == b.target && a.major == b.major && a.minor == b.minor && a.headers == b.headers;
}

void check_parser(std::string_view bytes, uint8_t split_seed) {
  const Outcome whole = feed(bytes, {});

  // The same bytes in pieces: every prefix up to 64 bytes, or strides chosen
  // by the seed for longer input.
  std::vector<size_t> cuts;
  const size_t stride = std::max<size_t>(1 + split_seed % 13, bytes.size() / 32);
  for (size_t n = 0; n < bytes.size(); n += (n < 64 ? 1 : stride)) cuts.push_back(n);
  const Outcome pieces = feed(bytes, cuts);
  // A head that ends in the middle may be refused at a different point
  // (a line limit is noticed before the line end arrives), but the answer
  // and its status must not change.
  check(same(whole, pieces) ||
            (whole.result == RequestParser::Result::bad &&
             pieces.result == RequestParser::Result::bad && whole.status == pieces.status),
        "split input changes the parse");

  switch (whole.result) {
    case RequestParser::Result::need_more:
      return;
    case RequestParser::Result::bad:
      check(whole.status == 400 || whole.status == 414 || whole.status == 431, "error status");
      return;
    case RequestParser::Result::good:
      break;
  }

  check(is_token(whole.method), "method is a token");
  check(!whole.target.empty(), "target not empty");
  for (char c : whole.target) {
    const auto u = static_cast<unsigned char>(c);
    check(u > 0x20 && u != 0x7F, "target byte");
  }
  check(whole.major >= 0 && whole.major <= 9 && whole.minor >= 0 && whole.minor <= 9,
        "version digits");
  check(whole.body_offset <= bytes.size(), "body offset inside input");
  check(whole.body_offset >= 2 && bytes[whole.body_offset - 1] == '\n',
        "body offset after a line end");
  check(whole.headers.size() <= ostrel::http::MAX_HEADER_LINES, "header count");
  for (const auto& [name, value] : whole.headers) {
    check(is_token(name), "header name is a token");
    check(name.size() <= ostrel::http::MAX_LINE_BYTES, "header name length");
    if (!value.empty()) {
      check(value.front() != ' ' && value.front() != '\t', "value trimmed at the front");
      check(value.back() != ' ' && value.back() != '\t', "value trimmed at the back");
    }
    check(value.find('\n') == std::string::npos, "no line feed in a value");
  }

  // Canonical form reads back to the same head.
  std::string canonical = whole.method + " " + whole.target + " HTTP/" +
                          std::to_string(whole.major) + "." + std::to_string(whole.minor) + "\r\n";
  for (const auto& [name, value] : whole.headers) canonical += name + ": " + value + "\r\n";
  canonical += "\r\n";
  const Outcome again = feed(canonical, {});
  check(again.result == RequestParser::Result::good && same(whole, again),
        "canonical head reads back");
  check(again.body_offset == canonical.size(), "canonical body offset");

  // The first header of a name wins, whatever the case of the name.
  Request probe;
  for (const auto& [name, value] : whole.headers) probe.headers.push_back({name, value});
  for (const auto& [name, value] : whole.headers) {
    auto found = probe.header(name);
    check(found.has_value(), "header found by its own name");
    for (const auto& [n2, v2] : whole.headers) {
      if (ostrel::http::iequals(n2, name)) {
        check(*found == v2, "first header of a name wins");
        break;
      }
    }
  }
}

void check_target(std::string_view target) {
  const std::string path = ostrel::http::normalize_path(target);
  check(!path.empty(), "path not empty");
  check(path.find_first_of("?#") == std::string::npos, "path holds no query or fragment");
  check(path == "/" || path.back() != '/', "no trailing slash");

  const std::string_view query = ostrel::http::query_of(target);
  check(query.find('#') == std::string_view::npos, "query holds no fragment");
  check(query.size() <= target.size(), "query inside target");

  const ostrel::http::Query q(query);
  // Walk the raw pieces ourselves and compare with what the decoder kept.
  std::string_view rest = query;
  std::vector<std::string> seen;
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    rest.remove_prefix(amp == std::string_view::npos ? rest.size() : amp + 1);
    const size_t eq = piece.find('=');
    if (eq == std::string_view::npos || eq + 1 == piece.size()) continue;
    const std::string name = ostrel::http::decode_component(piece.substr(0, eq));
    const std::string value = ostrel::http::decode_component(piece.substr(eq + 1));
    check(ostrel::json::sanitize_utf8(name) == name, "decoded name is UTF-8");
    check(ostrel::json::sanitize_utf8(value) == value, "decoded value is UTF-8");
    check(!value.empty(), "kept value not empty");
    auto got = q.get(name);
    check(got.has_value(), "kept name found");
    bool first = true;
    for (const std::string& s : seen) first = first && s != name;
    if (first) check(*got == value, "first value of a name wins");
    seen.push_back(name);
  }
}

void check_decode(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : bytes) {
    encoded.push_back('%');
    encoded.push_back(kHex[c >> 4]);
    encoded.push_back(kHex[c & 0xF]);
  }
  check(ostrel::http::decode_component(encoded) == ostrel::json::sanitize_utf8(bytes),
        "percent round trip");
  const std::string direct = ostrel::http::decode_component(bytes);
  check(ostrel::json::sanitize_utf8(direct) == direct, "decoded text is UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte steers the split points; the rest is the request.
  const uint8_t seed = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  check_parser(bytes, seed);

  // The target rules also see the raw input as a target (the parser lets
  // bytes above 0x7F through, and the rules must take any bytes).
  const size_t line_end = bytes.find_first_of(" \r\n");
  check_target(bytes.substr(0, line_end));
  check_decode(bytes.substr(0, 256));
  return 0;
}
