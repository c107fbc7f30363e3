#pragma once
// Value to JSON text.

#include <string>
#include <string_view>

#include "json/value.h"

namespace ostrel::json {

// Compact, pure-ASCII form used on the wire: no white space; every character
// above U+007E (and U+007F, and controls without a short escape) as \u with
// four lower-case hex digits, surrogate pairs above U+FFFF; the solidus is not
// escaped; NaN, Infinity and -Infinity as bare tokens.
std::string write_compact(const Value& value);
void write_compact(const Value& value, std::string& out);

// Indented UTF-8 form of the settings file: two spaces per level, one member
// per line, `"key": value`, non-ASCII characters as they are, `{}` / `[]` for
// empty containers, no line break after the last brace.
std::string write_indented(const Value& value, std::string_view newline);

}  // namespace ostrel::json
