#include "json/writer.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "json/number_text.h"
#include "json/utf8.h"

namespace ostrel::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Decodes the (generalised) UTF-8 sequence at s[i]: well-formed UTF-8 plus the
// three-byte form of surrogate halves that the reader stores for lone \u
// escapes.  Returns its length, or 0 for a byte that starts no such sequence
// (texts built elsewhere are not guaranteed to be valid; such a byte is written
// as U+FFFD).
size_t decode(std::string_view s, size_t i, char32_t& cp) {
  const unsigned char b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) -> int {
    if (i + k >= s.size()) return -1;
    const unsigned char b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0xC2) return 0;  // ASCII is handled by the callers
  if (b0 < 0xE0) {
    const int c1 = cont(1);
    if (c1 < 0) return 0;
    cp = (char32_t(b0 & 0x1F) << 6) | char32_t(c1);
    return 2;
  }
  if (b0 < 0xF0) {
    const int c1 = cont(1), c2 = c1 < 0 ? -1 : cont(2);
    if (c2 < 0) return 0;
    cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(c1) << 6) | char32_t(c2);
    return cp >= 0x800 ? 3 : 0;
  }
  if (b0 < 0xF5) {
    const int c1 = cont(1), c2 = c1 < 0 ? -1 : cont(2), c3 = c2 < 0 ? -1 : cont(3);
    if (c3 < 0) return 0;
    cp = (char32_t(b0 & 0x07) << 18) | (char32_t(c1) << 12) | (char32_t(c2) << 6) | char32_t(c3);
    return cp >= 0x10000 && cp <= 0x10FFFF ? 4 : 0;
  }
  return 0;
}

inline void append_u_escape(std::string& out, unsigned v) {
  const char b[6] = {
      '\\', 'u', kHex[(v >> 12) & 0xF], kHex[(v >> 8) & 0xF], kHex[(v >> 4) & 0xF], kHex[v & 0xF]};
  out.append(b, 6);
}

// Short escape for c, or 0.
inline char short_escape(unsigned char c) {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    default:
      return 0;
  }
}

// Bytes that the compact writer copies as they are.
struct PlainTable {
  bool plain[256];
  constexpr PlainTable() : plain() {
    for (int c = 0; c < 256; ++c) plain[c] = c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
  }
};
constexpr PlainTable kPlain;

// ascii: escape everything outside printable ASCII (the wire form).  Otherwise
// keep non-ASCII characters as UTF-8 (the settings file) and escape only the
// controls, the quote, the backslash, and stored lone surrogate halves.
void append_string(std::string& out, std::string_view s, bool ascii) {
  out.push_back('"');
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const size_t run = i;
    while (i < n && kPlain.plain[static_cast<unsigned char>(s[i])]) ++i;
    out.append(s.data() + run, i - run);
    if (i >= n) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (const char e = short_escape(c)) {
        const char b[2] = {'\\', e};
        out.append(b, 2);
      } else if (c == 0x7F && !ascii) {
        out.push_back(static_cast<char>(c));
      } else {
        append_u_escape(out, c);
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t len = decode(s, i, cp);
    if (len == 0) {
      // Not a character: write the replacement character.
      if (ascii)
        append_u_escape(out, 0xFFFD);
      else
        out.append("\xEF\xBF\xBD", 3);
      ++i;
      continue;
    }
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    if (!ascii && !surrogate) {
      out.append(s.data() + i, len);
    } else if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      append_u_escape(out, 0xD800 + (v >> 10));
      append_u_escape(out, 0xDC00 + (v & 0x3FF));
    } else {
      append_u_escape(out, cp);
    }
    i += len;
  }
  out.push_back('"');
}

void append_number(std::string& out, double d) {
  if (std::isnan(d)) {
    out.append("NaN", 3);
  } else if (std::isinf(d)) {
    if (d < 0)
      out.append("-Infinity", 9);
    else
      out.append("Infinity", 8);
  } else {
    append_real_text(out, d);
  }
}

// Scalars are the same in both forms but for the string escaping.
// Returns false when v is a container.
bool append_scalar(std::string& out, const Value& v, bool ascii) {
  switch (v.kind()) {
    case Kind::Null:
      out.append("null", 4);
      return true;
    case Kind::Bool:
      if (v.boolean())
        out.append("true", 4);
      else
        out.append("false", 5);
      return true;
    case Kind::Int:
      append_whole_text(out, v.whole());
      return true;
    case Kind::BigInt:
      out.append(v.big().digits);
      return true;
    case Kind::Real:
      append_number(out, v.real());
      return true;
    case Kind::Text:
      append_string(out, v.text(), ascii);
      return true;
    case Kind::Array:
    case Kind::Object:
      return false;
  }
  return false;
}

// The writers walk the tree with their own stack, so a deeply nested value
// (built by code rather than read) cannot overflow the machine stack.
struct Cursor {
  const Value* container;
  size_t next;  // index of the next element or member
};

void write_tree(const Value& root, std::string& out, bool indented, std::string_view newline) {
  if (append_scalar(out, root, !indented)) return;
  std::vector<Cursor> stack;
  auto open = [&](const Value& v) {
    const bool is_obj = v.is_object();
    const bool empty = is_obj ? v.object().empty() : v.array().empty();
    if (empty) {
      out.append(is_obj ? "{}" : "[]", 2);
      return;
    }
    out.push_back(is_obj ? '{' : '[');
    stack.push_back(Cursor{&v, 0});
  };
  auto line = [&](size_t depth) {
    out.append(newline);
    out.append(2 * depth, ' ');
  };
  open(root);
  while (!stack.empty()) {
    Cursor& top = stack.back();
    const Value& c = *top.container;
    const bool is_obj = c.is_object();
    const size_t size = is_obj ? c.object().size() : c.array().size();
    if (top.next == size) {
      stack.pop_back();
      if (indented) line(stack.size());
      out.push_back(is_obj ? '}' : ']');
      continue;
    }
    if (top.next > 0) out.push_back(',');
    if (indented) line(stack.size());
    const Value* child;
    if (is_obj) {
      const Member& m = *(c.object().begin() + static_cast<std::ptrdiff_t>(top.next));
      append_string(out, m.name, !indented);
      if (indented)
        out.append(": ", 2);
      else
        out.push_back(':');
      child = &m.value;
    } else {
      child = &c.array()[top.next];
    }
    ++top.next;
    if (!append_scalar(out, *child, !indented)) open(*child);  // may invalidate top
  }
}

}  // namespace

void write_compact(const Value& value, std::string& out) { write_tree(value, out, false, {}); }

std::string write_compact(const Value& value) {
  std::string out;
  out.reserve(128);
  write_compact(value, out);
  return out;
}

std::string write_indented(const Value& value, std::string_view newline) {
  std::string out;
  write_tree(value, out, true, newline);
  return out;
}

}  // namespace ostrel::json
