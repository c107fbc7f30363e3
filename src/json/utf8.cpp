#include "json/utf8.h"

#include <cstring>

namespace ostrel::json {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

inline unsigned char byte_at(std::string_view s, size_t i) {
  return static_cast<unsigned char>(s[i]);
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is not one.
// On 0, *maximal is the length of the maximal subpart to replace (>= 1).
// Ranges as in the Unicode standard's table of well-formed byte sequences.
size_t valid_sequence(std::string_view s, size_t i, size_t* maximal) {
  const unsigned char b0 = byte_at(s, i);
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 < 0x80) return 1;
  if (b0 < 0xC2 || b0 > 0xF4) {  // continuation, overlong or out-of-range lead
    *maximal = 1;
    return 0;
  }
  if (b0 < 0xE0) {
    need = 2;
  } else if (b0 < 0xF0) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlongs
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;  // no overlongs
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  }
  size_t k = 1;
  for (; k < need; ++k) {
    if (i + k >= s.size()) break;
    const unsigned char b = byte_at(s, i + k);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
  }
  if (k == need) return need;
  *maximal = k;
  return 0;
}

}  // namespace

std::string sanitize_utf8(std::string_view bytes) {
  // Fast path: find the first invalid sequence; most input is all valid.
  size_t i = 0;
  const size_t n = bytes.size();
  size_t bad_len = 0;
  while (i < n) {
    // Skip ASCII eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t chunk;
      std::memcpy(&chunk, bytes.data() + i, 8);
      if (chunk & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (byte_at(bytes, i) < 0x80) {
      ++i;
      continue;
    }
    const size_t len = valid_sequence(bytes, i, &bad_len);
    if (len == 0) break;
    i += len;
  }
  if (i >= n) return std::string(bytes);

  std::string out;
  out.reserve(n + 16);
  out.append(bytes.data(), i);
  while (i < n) {
    size_t maximal = 0;
    const size_t len = valid_sequence(bytes, i, &maximal);
    if (len == 0) {
      out.append(kReplacement, 3);
      i += maximal;
    } else {
      out.append(bytes.data() + i, len);
      i += len;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    const char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 2);
  } else if (cp < 0x10000) {
    const char b[3] = {static_cast<char>(0xE0 | (cp >> 12)),
                       static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 3);
  } else {
    const char b[4] = {
        static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 4);
  }
}

char32_t next_code_point(std::string_view text, size_t& pos) {
  const unsigned char b0 = byte_at(text, pos);
  auto cont = [&](size_t k) -> char32_t {
    return pos + k < text.size() ? (byte_at(text, pos + k) & 0x3F) : 0;
  };
  char32_t cp;
  if (b0 < 0x80) {
    cp = b0;
    pos += 1;
  } else if (b0 < 0xE0) {
    cp = (char32_t(b0 & 0x1F) << 6) | cont(1);
    pos += 2;
  } else if (b0 < 0xF0) {
    cp = (char32_t(b0 & 0x0F) << 12) | (cont(1) << 6) | cont(2);
    pos += 3;
  } else {
    cp = (char32_t(b0 & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
    pos += 4;
  }
  if (pos > text.size()) pos = text.size();
  return cp;
}

size_t code_point_count(std::string_view text) {
  size_t count = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

}  // namespace ostrel::json
