#pragma once
// UTF-8 helpers shared by the reader, the writer, trimming and the query decoder.

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::json {

// Returns bytes with every invalid UTF-8 sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

// Appends the UTF-8 form of code point cp (surrogate halves D800-DFFF are
// encoded in the same three-byte pattern, for lone \u escapes).
void append_utf8(std::string& out, char32_t cp);

// Decodes one code point at text[pos] and advances pos.  Accepts the
// three-byte surrogate form that append_utf8 writes.
// REQUIRES: text holds well-formed (generalised) UTF-8 from pos on.
char32_t next_code_point(std::string_view text, size_t& pos);

// Number of code points in text.
size_t code_point_count(std::string_view text);

}  // namespace ostrel::json
