#pragma once
// The text forms in which the hub writes numbers (replies, as_text, settings).

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::json {

// Decimal digits, '-' when negative, no leading zeros.
std::string whole_text(int64_t n);

// Shortest round-trip digits.  Decimal exponent E of the first significant
// digit from -4 to 15: positional with at least one digit after the point
// (5.0, 0.0001, -0.0).  Otherwise exponent form: 1e+16, 1e-05, 2.5e-07.
// REQUIRES: std::isfinite(d).
std::string real_text(double d);

// Appending forms of the two above, for the writer's hot path.
void append_whole_text(std::string& out, int64_t n);
void append_real_text(std::string& out, double d);

// Reads an ASCII decimal literal "[-|+]digits[.digits][(e|E)[-|+]digits]" (at
// least one digit in the mantissa) to the nearest double, independent of the
// locale.  Beyond the double range gives +/-infinity; below it, +/-0.0.
// Returns false when text is not such a literal.
bool parse_real(std::string_view text, double& out);

}  // namespace ostrel::json
