#pragma once
// The rules that turn a received value into the kind an operation needs.
//
// as_text and as_bool never fail.  as_int and as_float report one of four
// failure kinds and never fall back to a default: the caller decides.  Values
// that are already text (query values, header values, option values, typed-in
// fields) go through the overloads taking std::string_view, which behave as the
// JSON text kind.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "json/value.h"

namespace ostrel::store {

enum class CoerceError { none, wrong_kind, bad_text, not_a_number, out_of_range };

template <class T>
struct Coerced {
  T value{};
  CoerceError error = CoerceError::none;
  bool ok() const { return error == CoerceError::none; }
};

// Thrown where a failed conversion abandons the request: the connection is
// closed without a reply and one line goes to standard error.
struct AbandonRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// text: unchanged; whole: decimal; BigInt: its digits; real: real text form;
// NaN, Infinity, -Infinity, true, false, null: those words; array and object:
// their compact JSON text.
std::string as_text(const json::Value& v);

// Whole numbers beyond int64_t fail as out_of_range.  A real is truncated
// toward zero.  Text: optional ASCII sign, Unicode decimal digits with single
// underscores between them, number white space around.
Coerced<int64_t> as_int(const json::Value& v);
Coerced<int64_t> as_int(std::string_view text);

// Text: a decimal numeral or nan / inf / infinity in any case; 1e400 gives
// infinity.  A whole number beyond the double range fails as out_of_range.
Coerced<double> as_float(const json::Value& v);
Coerced<double> as_float(std::string_view text);

// Text arguments are text, not JSON values (these resolve what would otherwise
// be ambiguous between the two overloads above).
inline Coerced<int64_t> as_int(const char* text) { return as_int(std::string_view(text)); }
inline Coerced<int64_t> as_int(const std::string& text) { return as_int(std::string_view(text)); }
inline Coerced<double> as_float(const char* text) { return as_float(std::string_view(text)); }
inline Coerced<double> as_float(const std::string& text) {
  return as_float(std::string_view(text));
}

bool as_bool(const json::Value& v);

// Removes the 29-character white-space set at both ends (U+200B and U+FEFF
// are not white space).
std::string trim(std::string_view text);

// Trims and ASCII-lower-cases an event kind; returns "open", "close" or "".
std::string event_kind(std::string_view text);

// Converts or throws AbandonRequest naming `what` and the failure kind.
int64_t int_or_abandon(const json::Value& v, std::string_view what);
int64_t int_or_abandon(std::string_view text, std::string_view what);
inline int64_t int_or_abandon(const char* text, std::string_view what) {
  return int_or_abandon(std::string_view(text), what);
}
inline int64_t int_or_abandon(const std::string& text, std::string_view what) {
  return int_or_abandon(std::string_view(text), what);
}
double float_or_abandon(const json::Value& v, std::string_view what);

// "none", "wrong_kind", "bad_text", "not_a_number", "out_of_range".
const char* to_string(CoerceError e);

}  // namespace ostrel::store
