#pragma once
// The text forms in which the hub writes numbers (replies, as_text, settings).

#include <cstdint>
#include <string>

namespace ostrel::json {

// Decimal digits, '-' when negative, no leading zeros.
std::string whole_text(int64_t n);

// Shortest round-trip digits.  Decimal exponent E of the first significant
// digit from -4 to 15: positional with at least one digit after the point
// (5.0, 0.0001, -0.0).  Otherwise exponent form: 1e+16, 1e-05, 2.5e-07.
// REQUIRES: std::isfinite(d).
std::string real_text(double d);

}  // namespace ostrel::json
