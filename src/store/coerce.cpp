/*
 * Converts received JSON values, or raw text, into text, whole numbers, reals and truth values,
 * and reports failures as a Coerced error instead of throwing. A text numeral goes through three
 * steps in order. strip trims Unicode white space by matching UTF-8 byte patterns, take_sign
 * removes one ASCII sign, and asciify maps each decimal digit of any script to ASCII while
 * dropping single underscores between digits. The result is then shape-checked and handed to
 * std::from_chars or json::parse_real. The Value overloads switch on the kind and send text values
 * to the string_view overloads, and the *_or_abandon helpers wrap those conversions and throw
 * AbandonRequest with a message built from to_string.
 */
#include "store/coerce.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "json/number_text.h"
#include "json/writer.h"

namespace ostrel::store {

namespace {

using json::Kind;
using json::Value;

// ---- white space ----
//
// Matched on UTF-8 byte patterns, so trimming works on any bytes, valid or not.

// Byte length of the white-space character that starts at s[i], or 0.
// number_ws: the number white-space set (without U+001C..U+001F).
size_t ws_at(std::string_view s, size_t i, bool number_ws) {
  // The caller must pass i < s.size(). Single bytes cover tab through carriage return, plus space.
  // U+001C..U+001F count only when number_ws is false, which is the one difference between trim
  // and the numeral readers.
  const unsigned char b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    if (b0 == 0x20 || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
    if (!number_ws && b0 >= 0x1C && b0 <= 0x1F) return 1;
    return 0;
  }
  // Each longer pattern is matched only when enough bytes remain in s. A truncated sequence at the
  // very end is therefore not white space, and no read goes past the view.
  const size_t left = s.size() - i;
  if (left < 2) return 0;
  const unsigned char b1 = static_cast<unsigned char>(s[i + 1]);
  if (b0 == 0xC2) return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
  if (left < 3) return 0;
  const unsigned char b2 = static_cast<unsigned char>(s[i + 2]);
  switch (b0) {
    case 0xE1:  // U+1680
      return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;
    case 0xE2:
      if (b1 == 0x80) {
        // U+2000..U+200A, U+2028, U+2029, U+202F
        if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;
        return 0;
      }
      return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;  // U+205F
    case 0xE3:                                    // U+3000
      return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;
    default:
      return 0;
  }
}

// Byte length of the white-space character that ends just before s[end], or 0.
size_t ws_before(std::string_view s, size_t end, bool number_ws) {
  if (end == 0) return 0;
  const unsigned char last = static_cast<unsigned char>(s[end - 1]);
  // An ASCII last byte can only be a one-byte character, so it is tested alone.
  if (last < 0x80) return ws_at(s, end - 1, number_ws);
  // Lead bytes of white space (C2, E1..E3) are never continuation bytes, so a
  // match here is unambiguous.
  if (end >= 2 && ws_at(s.substr(0, end), end - 2, number_ws) == 2) return 2;
  // Passing s.substr(0, end) makes a match count only if the character ends exactly at end.
  // Example: for " \xE3\x80", the two-byte try sees E3 with fewer than three bytes left. The
  // three-byte try starts at the ASCII space and gives 1, not 3. So nothing is stripped.
  if (end >= 3 && ws_at(s.substr(0, end), end - 3, number_ws) == 3) return 3;
  return 0;
}

std::string_view strip(std::string_view s, bool number_ws) {
  size_t b = 0, e = s.size();
  while (b < e) {
    // The front is stripped first, then the back. Bounding the view at e keeps a leading match
    // inside the part not yet cut from the back.
    const size_t n = ws_at(s.substr(0, e), b, number_ws);
    if (n == 0) break;
    b += n;
  }
  while (e > b) {
    const size_t n = ws_before(s, e, number_ws);
    // The e - n < b test stops the back loop from cutting into bytes already taken from the front.
    // An all-white input ends with b == e and gives an empty result.
    if (n == 0 || e - n < b) break;
    e -= n;
  }
  return s.substr(b, e - b);
}

// ---- decimal digits ----

struct DigitRun {
  // Inclusive code-point range of one run of consecutive digits. first_value is the digit value of
  // first, and each later code point in the run adds one.
  char32_t first;
  char32_t last;
  int first_value;
};

// Must be sorted by first, with no overlaps, for the binary search in digit_value to work.
constexpr DigitRun kDigitRuns[] = {
#include "store/unicode_digits.inc"
};

// Digit value of cp (general category Nd), or -1.
int digit_value(char32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') ? static_cast<int>(cp - '0') : -1;
  // upper_bound finds the first run that starts above cp, so only the run before it can hold cp.
  // Example: with a run {first F, last F+9, first_value 0}, cp F+3 lands just after it and gives
  // 3.
  const auto it = std::upper_bound(std::begin(kDigitRuns), std::end(kDigitRuns), cp,
                                   [](char32_t c, const DigitRun& r) { return c < r.first; });
  // cp lies below every run.
  if (it == std::begin(kDigitRuns)) return -1;
  const DigitRun& r = *(it - 1);
  // cp falls in the gap between this run and the next one.
  if (cp > r.last) return -1;
  return r.first_value + static_cast<int>(cp - r.first);
}

// Decodes one well-formed UTF-8 character at s[i]; returns its length, or 0.
size_t decode(std::string_view s, size_t i, char32_t& cp) {
  const unsigned char b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t len;
  char32_t min;
  // Lead bytes C0 and C1 only start overlong two-byte forms, and F5 and above would exceed
  // U+10FFFF, so both fall to the final branch. A bare continuation byte 80..BF fails there as
  // well.
  if (b0 >= 0xC2 && b0 < 0xE0) {
    len = 2, min = 0x80, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 < 0xF0) {
    len = 3, min = 0x800, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 < 0xF5) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  // Fewer bytes remain than the lead byte announces.
  if (s.size() - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    const unsigned char b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // min rejects overlong three- and four-byte forms that the lead byte alone cannot rule out.
  if (cp < min || cp > 0x10FFFF) return 0;
  return len;
}

// Turns the body of a numeral into ASCII: each decimal digit of any script
// becomes its ASCII digit, and an underscore that stands between two digits is
// dropped.  Other ASCII characters are kept as they are (the callers check the
// shape); any other character, or a misplaced underscore, fails.
bool asciify(std::string_view s, std::string& out) {
  // out is cleared first. A failed call can still leave a partial string, which callers must
  // ignore.
  out.clear();
  out.reserve(s.size());
  bool prev_digit = false;
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    const size_t len = decode(s, i, cp);
    if (len == 0) return false;
    i += len;
    const int d = digit_value(cp);
    if (d >= 0) {
      out.push_back(static_cast<char>('0' + d));
      prev_digit = true;
      continue;
    }
    // An underscore is accepted only with a digit right before it and a digit right after it, and
    // it is dropped. Example: "1_0_0" gives "100". "1__0" fails because the first underscore is
    // followed by another underscore, and "_1" and "1_" fail on the missing neighbour.
    if (cp == '_') {
      if (!prev_digit || i >= s.size()) return false;
      char32_t next;
      if (decode(s, i, next) == 0 || digit_value(next) < 0) return false;
      // Clearing prev_digit is what makes a second underscore in a row fail.
      prev_digit = false;
      continue;
    }
    // Non-ASCII characters that are not digits, such as a full-width point or the U+2212 minus
    // sign, fail here instead of reaching the callers.
    if (cp >= 0x80) return false;
    out.push_back(static_cast<char>(cp));
    prev_digit = false;
  }
  return true;
}

// Takes an optional ASCII sign off the front; returns true iff it was '-'.
bool take_sign(std::string_view& s) {
  // Only one sign is removed. In "--5" the second '-' stays in the body, where the callers' shape
  // checks reject it.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    const bool neg = s[0] == '-';
    s.remove_prefix(1);
    return neg;
  }
  return false;
}

// lower must already be lower case, because only the bytes of a are folded, and only A..Z.
bool iequals_ascii(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// value stays at T{} on failure.
template <class T>
Coerced<T> fail(CoerceError e) {
  Coerced<T> r;
  r.error = e;
  return r;
}

template <class T>
Coerced<T> okay(T v) {
  Coerced<T> r;
  r.value = v;
  return r;
}

// The message has the form "cannot convert <what>: <error name>".
[[noreturn]] void abandon(std::string_view what, CoerceError e) {
  std::string msg = "cannot convert ";
  msg.append(what);
  msg.append(": ");
  msg.append(to_string(e));
  throw AbandonRequest(msg);
}

}  // namespace

// ---- as_text ----

std::string as_text(const Value& v) {
  switch (v.kind()) {
    case Kind::Text:
      return v.text();
    case Kind::Int:
      return json::whole_text(v.whole());
    case Kind::BigInt:
      return v.big().digits;
    // NaN and the infinities are spelled out here before real_text sees them. These are words that
    // as_float accepts back.
    case Kind::Real: {
      const double d = v.real();
      if (std::isnan(d)) return "NaN";
      if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
      return json::real_text(d);
    }
    case Kind::Bool:
      return v.boolean() ? "true" : "false";
    case Kind::Null:
      return "null";
    case Kind::Array:
    case Kind::Object:
      return json::write_compact(v);
  }
  // Reached only for a kind value outside the listed cases.
  return {};
}

// ---- as_int ----

Coerced<int64_t> as_int(std::string_view text) {
  // Number white space excludes U+001C..U+001F, so "5\x1F" fails here even though trim would
  // remove that byte.
  std::string_view s = strip(text, true);
  const bool negative = take_sign(s);
  std::string digits;
  if (s.empty() || !asciify(s, digits)) return fail<int64_t>(CoerceError::bad_text);
  // asciify keeps other ASCII characters; a whole numeral has none (so "+-5",
  // "- 5", "1.0" and "0x10" fail here).
  for (char c : digits)
    if (c < '0' || c > '9') return fail<int64_t>(CoerceError::bad_text);
  // Leading zeros are skipped before the length test. So a 30-digit "000…001" still reads as 1,
  // and "-0" or "000" give 0.
  const size_t nz = digits.find_first_not_of('0');
  if (nz == std::string::npos) return okay<int64_t>(0);
  // More than 19 significant digits cannot fit int64_t. 19-digit values above the maximum are left
  // for from_chars to reject.
  if (digits.size() - nz > 19) return fail<int64_t>(CoerceError::out_of_range);
  std::string num;
  // The sign is put back before parsing so that -9223372036854775808 reads directly. Its magnitude
  // alone would overflow.
  if (negative) num.push_back('-');
  num.append(digits, nz, std::string::npos);
  int64_t n = 0;
  const auto r = std::from_chars(num.data(), num.data() + num.size(), n);
  // num holds only an optional '-' and at least one digit, so an error here means overflow, as
  // with "9223372036854775808".
  if (r.ec != std::errc()) return fail<int64_t>(CoerceError::out_of_range);
  return okay(n);
}

Coerced<int64_t> as_int(const Value& v) {
  switch (v.kind()) {
    case Kind::Text:
      return as_int(std::string_view(v.text()));
    case Kind::Int:
      return okay(v.whole());
    case Kind::BigInt:
      // Reported as out_of_range without looking at the digits.
      return fail<int64_t>(CoerceError::out_of_range);
    case Kind::Real: {
      const double d = v.real();
      // NaN gets its own error kind; the infinities fall through to the range test.
      if (std::isnan(d)) return fail<int64_t>(CoerceError::not_a_number);
      // Truncates toward zero: 2.9 gives 2, -2.9 gives -2, and 0.999 gives 0.
      const double t = std::trunc(d);
      // [-2^63, 2^63): both bounds are exact doubles.
      if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0))
        return fail<int64_t>(CoerceError::out_of_range);
      // The cast is well defined only because t was range-checked just above.
      return okay(static_cast<int64_t>(t));
    }
    case Kind::Bool:
      return okay<int64_t>(v.boolean() ? 1 : 0);
    case Kind::Null:
    case Kind::Array:
    case Kind::Object:
      return fail<int64_t>(CoerceError::wrong_kind);
  }
  return fail<int64_t>(CoerceError::wrong_kind);
}

// ---- as_float ----

Coerced<double> as_float(std::string_view text) {
  // The sign is taken before the special words are matched. So "-inf" gives negative infinity and
  // "-nan" still gives NaN, while "--inf" misses both words and fails later.
  std::string_view s = strip(text, true);
  const bool negative = take_sign(s);
  if (iequals_ascii(s, "nan")) return okay(std::numeric_limits<double>::quiet_NaN());
  if (iequals_ascii(s, "inf") || iequals_ascii(s, "infinity")) {
    const double inf = std::numeric_limits<double>::infinity();
    return okay(negative ? -inf : inf);
  }
  std::string ascii;
  // The special words were matched on raw ASCII before asciify, so only ASCII letters spell them.
  if (s.empty() || !asciify(s, ascii)) return fail<double>(CoerceError::bad_text);
  // parse_real takes a sign of its own; this one has been taken already.
  if (ascii[0] == '+' || ascii[0] == '-') return fail<double>(CoerceError::bad_text);
  double d = 0.0;
  if (!json::parse_real(ascii, d)) return fail<double>(CoerceError::bad_text);
  // Negating after the parse keeps the sign of zero, so "-0" gives -0.0.
  return okay(negative ? -d : d);
}

Coerced<double> as_float(const Value& v) {
  switch (v.kind()) {
    case Kind::Text:
      return as_float(std::string_view(v.text()));
    case Kind::Int:
      // Large whole numbers round to the nearest double; the int64_t maximum becomes 2^63.
      return okay(static_cast<double>(v.whole()));
    case Kind::BigInt: {
      double d = 0.0;
      // Unlike text, where 1e400 reads as infinity, a BigInt whose digits overflow to infinity
      // fails.
      if (!json::parse_real(v.big().digits, d) || std::isinf(d))
        return fail<double>(CoerceError::out_of_range);
      return okay(d);
    }
    case Kind::Real:
      // NaN and the infinities pass through as successes.
      return okay(v.real());
    case Kind::Bool:
      return okay(v.boolean() ? 1.0 : 0.0);
    case Kind::Null:
    case Kind::Array:
    case Kind::Object:
      return fail<double>(CoerceError::wrong_kind);
  }
  return fail<double>(CoerceError::wrong_kind);
}

// ---- as_bool ----

bool as_bool(const Value& v) {
  switch (v.kind()) {
    case Kind::Text:
      return !v.text().empty();
    case Kind::Int:
      return v.whole() != 0;
    case Kind::BigInt:
      return true;  // never zero: zero fits int64_t
    case Kind::Real:
      return v.real() != 0.0;  // NaN != 0.0
    case Kind::Bool:
      return v.boolean();
    case Kind::Null:
      return false;
    case Kind::Array:
      return !v.array().empty();
    case Kind::Object:
      return !v.object().empty();
  }
  return false;
}

// ---- text steps ----

std::string trim(std::string_view text) { return std::string(strip(text, false)); }

std::string event_kind(std::string_view text) {
  // Trims with the full set, including U+001C..U+001F. It then folds only A..Z, so a non-ASCII
  // letter blocks a match.
  std::string s = trim(text);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Must match exactly after folding; anything else, including the empty string, gives "".
  if (s == "open" || s == "close") return s;
  return {};
}

// ---- abandoning helpers ----

int64_t int_or_abandon(const Value& v, std::string_view what) {
  const Coerced<int64_t> r = as_int(v);
  // abandon never returns, so r.value is read only when the conversion succeeded.
  if (!r.ok()) abandon(what, r.error);
  return r.value;
}

int64_t int_or_abandon(std::string_view text, std::string_view what) {
  const Coerced<int64_t> r = as_int(text);
  if (!r.ok()) abandon(what, r.error);
  return r.value;
}

double float_or_abandon(const Value& v, std::string_view what) {
  const Coerced<double> r = as_float(v);
  if (!r.ok()) abandon(what, r.error);
  return r.value;
}

const char* to_string(CoerceError e) {
  switch (e) {
    case CoerceError::none:
      return "none";
    case CoerceError::wrong_kind:
      return "wrong_kind";
    case CoerceError::bad_text:
      return "bad_text";
    case CoerceError::not_a_number:
      return "not_a_number";
    case CoerceError::out_of_range:
      return "out_of_range";
  }
  // Reached only for a value outside the enumerators.
  return "unknown";
}

}  // namespace ostrel::store
