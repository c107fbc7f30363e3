// Fuzz target for the JSON codec.
//
// Invariants checked, for any bytes made valid UTF-8 as a request body is:
//  - the reader never crashes; it either refuses, accepts, or reports a limit;
//  - a value it accepts, written compactly, is pure ASCII and reads back to an
//    equal value (reals compared bit for bit, so -0.0 differs from 0.0 and
//    NaN equals NaN), and writing the re-read value gives the same bytes;
//  - the indented (settings file) form reads back to an equal value too;
//  - the raw bytes, unsanitised, never crash the reader either.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/utf8.h"
#include "json/value.h"
#include "json/writer.h"

namespace {

using ostrel::json::Kind;
using ostrel::json::Value;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

bool same_real(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Structural equality in which NaN equals NaN and the sign of zero counts.
bool same(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return a.boolean() == b.boolean();
    case Kind::Int:
      return a.whole() == b.whole();
    case Kind::BigInt:
      return a.big() == b.big();
    case Kind::Real:
      return same_real(a.real(), b.real());
    case Kind::Text:
      return a.text() == b.text();
    case Kind::Array: {
      if (a.array().size() != b.array().size()) return false;
      for (size_t i = 0; i < a.array().size(); ++i)
        if (!same(a.array()[i], b.array()[i])) return false;
      return true;
    }
    case Kind::Object: {
      if (a.object().size() != b.object().size()) return false;
      auto ib = b.object().begin();
      for (const auto& m : a.object()) {
        if (m.name != ib->name || !same(m.value, ib->value)) return false;
        ++ib;
      }
      return true;
    }
  }
  return false;
}

std::optional<Value> read_or_limit(std::string_view text, bool& limit) {
  limit = false;
  try {
    return ostrel::json::read(text);
  } catch (const ostrel::json::LimitExceeded&) {
    limit = true;
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace json = ostrel::json;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  bool limit = false;
  (void)read_or_limit(bytes, limit);  // REQUIRES is broken on purpose: still no crash

  const std::string text = json::sanitize_utf8(bytes);
  check(json::sanitize_utf8(text) == text, "sanitised text is stable");
  const std::optional<Value> v = read_or_limit(text, limit);
  if (!v) return 0;

  const std::string compact = json::write_compact(*v);
  for (char c : compact) check(static_cast<unsigned char>(c) < 0x80, "compact form is ASCII");
  const std::optional<Value> again = read_or_limit(compact, limit);
  check(!limit, "compact form within limits");
  check(again.has_value(), "compact form reads back");
  check(same(*v, *again), "compact form reads back equal");
  check(json::write_compact(*again) == compact, "second write is byte-identical");

  const std::optional<Value> indented = read_or_limit(json::write_indented(*v, "\n"), limit);
  check(!limit, "indented form within limits");
  check(indented.has_value(), "indented form reads back");
  check(same(*v, *indented), "indented form reads back equal");
  return 0;
}
