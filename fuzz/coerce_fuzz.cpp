// Fuzz target for the coercion rules on arbitrary bytes.
//
// Invariants checked:
//  - trim: idempotent, gives a part of its input, leaves no white space at
//    either end;
//  - as_int: a text it reads re-reads to the same number from its whole-number
//    text form; as_float reads the same text to the nearest double of that
//    number; trimming first changes nothing;
//  - as_float: a finite result re-reads bit for bit from its real text form;
//    NaN and the infinities from their as_text words; trimming first changes
//    nothing;
//  - event_kind: gives "open", "close" or nothing, and the same for the
//    trimmed text;
//  - the JSON value rules agree with the text rules on texts, and as_text of
//    a number reads back through the number rules.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "json/number_text.h"
#include "json/value.h"
#include "store/coerce.h"

namespace {

namespace store = ostrel::store;
namespace json = ostrel::json;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_real(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return same_bits(a, b);
}

// True iff s starts or ends with a character of the 29-character set.
bool has_edge_space(std::string_view s) {
  static constexpr std::string_view kSpaces[] = {
      "\t",     "\n",     "\v",     "\f",     "\r",     "\x1c",   "\x1d",   "\x1e",
      "\x1f",   " ",      "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002",
      "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
      "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  for (std::string_view sp : kSpaces)
    if (s.starts_with(sp) || s.ends_with(sp)) return true;
  return false;
}

void check_int_text(std::string_view text) {
  const auto n = store::as_int(text);
  const auto trimmed = store::as_int(store::trim(text));
  if (!n.ok()) {
    check(n.error == store::CoerceError::bad_text || n.error == store::CoerceError::out_of_range,
          "text fails only as bad text or out of range");
    return;
  }
  check(trimmed.ok() && trimmed.value == n.value, "as_int ignores trimming");
  const auto again = store::as_int(json::whole_text(n.value));
  check(again.ok() && again.value == n.value, "as_int re-reads its whole text");
  const auto f = store::as_float(text);
  check(f.ok(), "a whole numeral is a real numeral");
  check(f.value == static_cast<double>(n.value),
        "as_float of a whole numeral is its nearest double");
}

void check_float_text(std::string_view text) {
  const auto f = store::as_float(text);
  if (!f.ok()) {
    check(f.error == store::CoerceError::bad_text, "text fails only as bad text");
    return;
  }
  const auto trimmed = store::as_float(store::trim(text));
  check(trimmed.ok() && same_real(trimmed.value, f.value), "as_float ignores trimming");
  const std::string words = store::as_text(json::Value(f.value));
  check(!words.empty(), "as_text never empty");
  const auto again = store::as_float(words);
  check(again.ok() && same_real(again.value, f.value), "as_float re-reads its as_text");
  if (std::isfinite(f.value)) {
    const auto as_int = store::as_int(json::Value(f.value));
    const double t = std::trunc(f.value);
    if (t >= -9223372036854775808.0 && t < 9223372036854775808.0)
      check(as_int.ok() && as_int.value == static_cast<int64_t>(t), "as_int truncates a real");
    else
      check(as_int.error == store::CoerceError::out_of_range, "as_int of a huge real");
  } else if (std::isnan(f.value)) {
    check(store::as_int(json::Value(f.value)).error == store::CoerceError::not_a_number,
          "as_int of NaN");
  } else {
    check(store::as_int(json::Value(f.value)).error == store::CoerceError::out_of_range,
          "as_int of an infinity");
  }
}

void check_trim(std::string_view text) {
  const std::string t = store::trim(text);
  check(store::trim(t) == t, "trim is idempotent");
  check(text.find(t) != std::string_view::npos, "trim gives a part of its input");
  check(!has_edge_space(t), "trimmed text has no white space at its ends");

  const std::string kind = store::event_kind(text);
  check(kind.empty() || kind == "open" || kind == "close", "event kind");
  check(store::event_kind(t) == kind, "event kind ignores trimming");
  if (!kind.empty()) {
    check(t.size() == kind.size(), "event kind is the trimmed text");
    for (size_t i = 0; i < t.size(); ++i)
      check((t[i] | 0x20) == kind[i], "event kind folds only ASCII case");
  }
}

void check_value_rules(std::string_view text) {
  const json::Value v{std::string(text)};
  const auto a = store::as_int(v);
  const auto b = store::as_int(text);
  check(a.error == b.error && (!a.ok() || a.value == b.value), "as_int of a text value");
  const auto c = store::as_float(v);
  const auto d = store::as_float(text);
  check(c.error == d.error && (!c.ok() || same_real(c.value, d.value)), "as_float of a text value");
}

// Eight bytes as a whole number and a real, checked through as_text.
void check_numbers(const uint8_t* data, size_t size) {
  if (size < 8) return;
  int64_t n;
  double r;
  std::memcpy(&n, data, 8);
  std::memcpy(&r, data, 8);
  const std::string whole = store::as_text(json::Value(n));
  const auto back = store::as_int(whole);
  check(back.ok() && back.value == n, "whole text of a whole number reads back");
  const std::string real = store::as_text(json::Value(r));
  const auto rb = store::as_float(real);
  check(rb.ok() && same_real(rb.value, r), "as_text of a real reads back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_int_text(text);
  check_float_text(text);
  check_trim(text);
  check_value_rules(text);
  check_numbers(data, size);
  return 0;
}
