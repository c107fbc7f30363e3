#include "json/reader.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/number_text.h"
#include "json/utf8.h"

namespace ostrel::json {

namespace {

// One open array or object.  The reader keeps these on its own stack rather
// than recursing, so the machine stack does not grow with the nesting.
struct Frame {
  bool is_object = false;
  Array array;
  std::vector<Member> members;
  // Built once an object grows past a few members, so that repeated-name
  // lookups stay cheap for large objects.
  std::unordered_map<std::string, size_t> index;
  std::string key;  // name of the member whose value is being read

  static constexpr size_t kIndexFrom = 16;

  void add(Value v) {
    if (!is_object) {
      array.push_back(std::move(v));
      return;
    }
    if (members.size() < kIndexFrom) {
      for (Member& m : members) {
        if (m.name == key) {
          m.value = std::move(v);  // last value wins, first place kept
          return;
        }
      }
      members.push_back(Member{std::move(key), std::move(v)});
      if (members.size() == kIndexFrom) {
        for (size_t k = 0; k < members.size(); ++k) index.emplace(members[k].name, k);
      }
      return;
    }
    auto [it, inserted] = index.try_emplace(key, members.size());
    if (!inserted) {
      members[it->second].value = std::move(v);
      return;
    }
    members.push_back(Member{std::move(key), std::move(v)});
  }

  Value close() {
    if (!is_object) return Value(std::move(array));
    Object obj;
    obj.reserve(members.size());
    for (Member& m : members) obj.append(std::move(m.name), std::move(m.value));
    return Value(std::move(obj));
  }
};

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::optional<Value> run() {
    std::vector<Frame> stack;
    Value value;
    skip_ws();
    for (;;) {
      // Read the start of a value: either a scalar (complete) or an opening
      // bracket (pushes a frame).
      bool have_value = false;
      if (at_end()) return std::nullopt;
      const char c = s_[i_];
      if (c == '{' || c == '[') {
        if (stack.size() >= static_cast<size_t>(MAX_DEPTH))
          throw LimitExceeded("JSON nesting deeper than " + std::to_string(MAX_DEPTH));
        ++i_;
        stack.emplace_back();
        Frame& f = stack.back();
        f.is_object = c == '{';
        skip_ws();
        if (!at_end() && s_[i_] == (f.is_object ? '}' : ']')) {
          ++i_;
          value = f.close();
          stack.pop_back();
          have_value = true;
        } else if (f.is_object) {
          if (!read_key(f.key)) return std::nullopt;
          skip_ws();
          continue;
        } else {
          continue;
        }
      } else {
        if (!read_scalar(value)) return std::nullopt;
        have_value = true;
      }

      // A value is complete: hand it to the enclosing container, closing
      // containers as their brackets come.
      while (have_value) {
        if (stack.empty()) {
          skip_ws();
          if (!at_end()) return std::nullopt;
          return value;
        }
        Frame& f = stack.back();
        f.add(std::exchange(value, Value()));
        skip_ws();
        if (at_end()) return std::nullopt;
        const char d = s_[i_++];
        if (d == ',') {
          skip_ws();
          if (f.is_object) {
            if (!read_key(f.key)) return std::nullopt;
          }
          skip_ws();
          have_value = false;  // read the next value
        } else if (d == (f.is_object ? '}' : ']')) {
          value = f.close();
          stack.pop_back();
        } else {
          return std::nullopt;
        }
      }
    }
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }

  void skip_ws() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++i_;
    }
  }

  // Reads `"name"` then white space and ':'.
  bool read_key(std::string& key) {
    key.clear();
    if (at_end() || s_[i_] != '"') return false;
    if (!read_string(key)) return false;
    skip_ws();
    if (at_end() || s_[i_] != ':') return false;
    ++i_;
    skip_ws();
    return true;
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool read_scalar(Value& out) {
    switch (s_[i_]) {
      case '"': {
        std::string text;
        if (!read_string(text)) return false;
        out = Value(std::move(text));
        return true;
      }
      case 't':
        if (!literal("true")) return false;
        out = Value(true);
        return true;
      case 'f':
        if (!literal("false")) return false;
        out = Value(false);
        return true;
      case 'n':
        if (!literal("null")) return false;
        out = Value();
        return true;
      case 'N':
        if (!literal("NaN")) return false;
        out = Value(std::numeric_limits<double>::quiet_NaN());
        return true;
      case 'I':
        if (!literal("Infinity")) return false;
        out = Value(std::numeric_limits<double>::infinity());
        return true;
      default:
        return read_number(out);
    }
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  bool read_number(Value& out) {
    const size_t begin = i_;
    if (s_[i_] == '-') {
      ++i_;
      if (literal("Infinity")) {
        out = Value(-std::numeric_limits<double>::infinity());
        return true;
      }
    }
    if (at_end() || !is_digit(s_[i_])) return false;
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (!at_end() && is_digit(s_[i_])) ++i_;
    }
    bool real = false;
    if (!at_end() && s_[i_] == '.') {
      real = true;
      ++i_;
      if (at_end() || !is_digit(s_[i_])) return false;
      while (!at_end() && is_digit(s_[i_])) ++i_;
    }
    if (!at_end() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      real = true;
      ++i_;
      if (!at_end() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (at_end() || !is_digit(s_[i_])) return false;
      while (!at_end() && is_digit(s_[i_])) ++i_;
    }
    const std::string_view lit = s_.substr(begin, i_ - begin);
    if (real) {
      double d = 0.0;
      if (!parse_real(lit, d)) return false;
      out = Value(d);
      return true;
    }
    int64_t n = 0;
    const auto r = std::from_chars(lit.data(), lit.data() + lit.size(), n);
    if (r.ec == std::errc()) {
      out = Value(n);  // "-0" reads as the whole number 0
      return true;
    }
    // Too long for int64_t: keep the exact digits.  JSON has no leading
    // zeros, so the literal is already in normal form.
    out = Value(BigInt{std::string(lit)});
    return true;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool read_hex4(char32_t& out) {
    if (s_.size() - i_ < 4) return false;
    char32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(s_[i_ + k]);
      if (h < 0) return false;
      v = (v << 4) | static_cast<char32_t>(h);
    }
    i_ += 4;
    out = v;
    return true;
  }

  // REQUIRES: s_[i_] == '"'.  Reads through the closing quote.
  bool read_string(std::string& out) {
    ++i_;
    for (;;) {
      // Copy the run of plain characters in one go.
      const size_t run = i_;
      while (i_ < s_.size()) {
        const unsigned char c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i_;
      }
      out.append(s_.data() + run, i_ - run);
      if (at_end()) return false;
      const char c = s_[i_++];
      if (c == '"') return true;
      if (c != '\\') return false;  // raw control character
      if (at_end()) return false;
      switch (s_[i_++]) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          char32_t cp;
          if (!read_hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF && s_.size() - i_ >= 6 && s_[i_] == '\\' &&
              s_[i_ + 1] == 'u') {
            // A high half followed by a low half is one character.
            const size_t save = i_;
            i_ += 2;
            char32_t low;
            if (read_hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              i_ = save;  // lone high half; the next escape is read on its own
            }
          }
          append_utf8(out, cp);  // lone halves in the generalised 3-byte form
          break;
        }
        default:
          return false;
      }
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

std::optional<Value> read(std::string_view text) { return Parser(text).run(); }

}  // namespace ostrel::json
