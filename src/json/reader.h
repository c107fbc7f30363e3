#pragma once
// JSON text to Value.
//
// Standard JSON plus the number literals NaN, Infinity and -Infinity.  JSON
// white space (blank, tab, LF, CR) may surround the value; nothing else may
// follow it.  A byte-order mark, a raw control character inside a string or
// any other malformed text is refused.  Real literals beyond the double range
// become +/-infinity; whole literals beyond int64_t become BigInt.

#include <optional>
#include <stdexcept>
#include <string_view>

#include "json/value.h"

namespace ostrel::json {

// Deepest nesting of arrays and objects the reader accepts.
inline constexpr int MAX_DEPTH = 512;

// Thrown when the text is beyond the reader's limits (nesting deeper than
// MAX_DEPTH).  Unlike malformed text, this abandons the request.
struct LimitExceeded : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Returns the value, or nullopt when the text is not one well-formed JSON value.
// REQUIRES: text is valid UTF-8 (see utf8.h).  Throws LimitExceeded.
std::optional<Value> read(std::string_view text);

}  // namespace ostrel::json
