/*
 * Writes and reads the hub's number text. Integers go straight through std::to_chars. Reals take
 * the shortest round-trip scientific digits and are laid out again in positional or exponent form.
 * parse_real checks the shape by hand, lets from_chars round, and settles out-of-range results
 * itself.
 */
#include "json/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace ostrel::json {

void append_whole_text(std::string& out, int64_t n) {
  // 24 bytes hold the longest int64_t, "-9223372036854775808", which is 20 characters.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

std::string whole_text(int64_t n) {
  std::string out;
  append_whole_text(out, n);
  return out;
}

void append_real_text(std::string& out, double d) {
  // Shortest round-trip digits in scientific form: "-d.ddde+XX".
  char sci[32];
  const auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  const char* p = sci;
  const char* end = r.ptr;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  const char* e = static_cast<const char*>(std::memchr(p, 'e', end - p));
  // Significant digits without the point.
  char digits[20];
  size_t nd = 0;
  for (const char* q = p; q < e; ++q)
    if (*q != '.') digits[nd++] = *q;
  int exp = 0;
  // from_chars takes no leading '+', so it is skipped: "e+03" is read from "03".
  std::from_chars(e + 1 + (e[1] == '+'), end, exp);

  if (exp >= -4 && exp <= 15) {
    if (exp >= 0) {
      // E+1 digits go before the point. 1234.5 is "1.2345e+03", so int_len is 4 and the result is
      // "1234.5". 100.0 is "1e+02", which is padded to "100" and then gets ".0".
      const size_t int_len = static_cast<size_t>(exp) + 1;
      if (nd <= int_len) {
        out.append(digits, nd);
        out.append(int_len - nd, '0');
        out.append(".0", 2);
      } else {
        out.append(digits, int_len);
        out.push_back('.');
        out.append(digits + int_len, nd - int_len);
      }
    } else {
      out.append("0.", 2);
      // For E = -4 there are three zeros after "0.", so 0.00012345 becomes "0.00012345".
      out.append(static_cast<size_t>(-exp - 1), '0');
      out.append(digits, nd);
    }
    return;
  }
  out.push_back(digits[0]);
  if (nd > 1) {
    out.push_back('.');
    out.append(digits + 1, nd - 1);
  }
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  const int mag = exp < 0 ? -exp : exp;
  // Pads the exponent to two digits, as in "e-07"; three-digit exponents such as 324 are written
  // unchanged.
  if (mag < 10) out.push_back('0');
  char eb[8];
  const auto er = std::to_chars(eb, eb + sizeof eb, mag);
  out.append(eb, er.ptr);
}

std::string real_text(double d) {
  std::string out;
  append_real_text(out, d);
  return out;
}

bool parse_real(std::string_view text, double& out) {
  // Validate the shape ourselves: from_chars would accept "inf", "nan" and
  // hexadecimal forms in some formats, and does not take a leading '+'.
  size_t i = 0;
  const size_t n = text.size();
  bool negative = false;
  // The sign is removed here and applied after parsing, since from_chars rejects '+'. This is how
  // "-0" yields -0.0.
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t mant_begin = i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++int_digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  const size_t mant_end = i;
  long long exp10 = 0;  // saturating value of the exponent part
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_neg = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) exp_neg = text[i++] == '-';
    const size_t exp_begin = i;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
      // Growth stops past a billion, far beyond any double exponent, so a huge exponent cannot
      // overflow exp10 and still decides the side.
      if (exp10 < 1000000000) exp10 = exp10 * 10 + (text[i] - '0');
      ++i;
    }
    if (i == exp_begin) return false;
    if (exp_neg) exp10 = -exp10;
  }
  if (i != n) return false;

  const char* first = text.data() + mant_begin;
  const char* last = text.data() + n;
  double value = 0.0;
  const auto r = std::from_chars(first, last, value, std::chars_format::general);
  if (r.ec == std::errc() && r.ptr == last) {
    out = negative ? -value : value;
    return true;
  }
  if (r.ec != std::errc::result_out_of_range || r.ptr != last) return false;
  // Out of range: decide between overflow and underflow from the decimal
  // exponent of the first significant digit.  (A zero mantissa never gets
  // here.)
  long long lead = 0;  // exponent of the first significant digit
  bool found = false;
  // pos is the decimal power of each mantissa digit. For "0.0000001" it starts at 0 and reaches -7
  // at the '1'.
  long long pos = static_cast<long long>(int_digits) - 1;
  for (const char* q = first; q < text.data() + mant_end; ++q) {
    if (*q == '.') continue;
    if (*q != '0') {
      lead = pos;
      found = true;
      break;
    }
    --pos;
  }
  if (!found) {
    out = negative ? -0.0 : 0.0;
    return true;
  }
  // The value is about 10^(lead+exp10). Out of range with a positive power means overflow,
  // otherwise underflow: "1e400" gives 400 and infinity, while "-1e-400" gives -400 and -0.0.
  const bool overflow = lead + exp10 > 0;
  const double mag = overflow ? HUGE_VAL : 0.0;
  out = negative ? -mag : mag;
  return true;
}

}  // namespace ostrel::json
