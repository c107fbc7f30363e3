#include "json/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::json {
namespace {

#define R "\xEF\xBF\xBD"  // U+FFFD

struct SanitizeCase {
  std::string in;
  std::string out;
};

TEST(Utf8Test, SanitizeKeepsValidText) {
  const std::string valid[] = {
      "",
      "plain ascii text, longer than eight bytes",
      "\xE3\x81\x82",          // U+3042
      "\xF0\x9F\x98\x80",      // U+1F600
      "\xC2\x80\xDF\xBF",      // U+0080, U+07FF
      "\xE0\xA0\x80",          // U+0800
      "\xED\x9F\xBF",          // U+D7FF
      "\xEE\x80\x80",          // U+E000
      "\xEF\xBF\xBF",          // U+FFFF
      "\xF4\x8F\xBF\xBF",      // U+10FFFF
      std::string("a\0b", 3),  // NUL is valid UTF-8
      "mixed \xE3\x81\x82 and ascii \xF0\x9F\x98\x80 after a long run of ascii",
  };
  for (const std::string& s : valid) EXPECT_EQ(sanitize_utf8(s), s);
}

TEST(Utf8Test, SanitizeReplacesMaximalSubparts) {
  // Expected outputs agree with common decoders (Python's "replace",
  // WHATWG's decoder): one U+FFFD per maximal subpart of an invalid sequence.
  const SanitizeCase cases[] = {
      {"\x80", R},
      {"\xBF", R},
      {"\xC0\xAF", R R},              // overlong lead bytes are never valid
      {"\xC1\xBF", R R},              //
      {"\xE0\x80\xAF", R R R},        // overlong three-byte form
      {"\xF0\x80\x80\x80", R R R R},  // overlong four-byte form
      {"\xED\xA0\x80", R R R},        // surrogate encoded in raw bytes
      {"\xED\xBF\xBF", R R R},        //
      {"\xF4\x90\x80\x80", R R R R},  // above U+10FFFF
      {"\xF5\x80", R R},              //
      {"\xFF", R},                    //
      {"\xE2\x82", R},                // truncated at the end
      {"\xE2\x82"
       "A",
       R "A"},              // truncated before ASCII
      {"\xF0\x9F\x98", R},  // truncated four-byte form
      {"\xF0\x9F\x98"
       "\xF0\x9F\x98\x80",
       R "\xF0\x9F\x98\x80"},
      {"abc\xC3", "abc" R},
      {"\xC3(", R "("},
      // The Unicode standard's worked example.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" R R R "b" R "c" R R "d"},
      {"0123456789abcdef\xFE"
       "0123456789abcdef",
       "0123456789abcdef" R "0123456789abcdef"},
  };
  for (const SanitizeCase& c : cases) EXPECT_EQ(sanitize_utf8(c.in), c.out) << c.in;
}

TEST(Utf8Test, AppendUtf8) {
  const struct {
    char32_t cp;
    const char* bytes;
  } cases[] = {
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x3042, "\xE3\x81\x82"},
      {0xD800, "\xED\xA0\x80"},  // lone surrogate halves: generalised form
      {0xDFFF, "\xED\xBF\xBF"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    append_utf8(out, c.cp);
    EXPECT_EQ(out, std::string("x") + c.bytes) << std::hex << uint32_t(c.cp);
    size_t pos = 1;
    EXPECT_EQ(next_code_point(out, pos), c.cp);
    EXPECT_EQ(pos, out.size());
  }
  std::string nul;
  append_utf8(nul, 0);
  EXPECT_EQ(nul, std::string(1, '\0'));
}

TEST(Utf8Test, NextCodePointWalksText) {
  const std::string s = "a\xE3\x81\x82\xED\xA0\x80\xF0\x9F\x98\x80z";
  size_t pos = 0;
  EXPECT_EQ(next_code_point(s, pos), U'a');
  EXPECT_EQ(next_code_point(s, pos), U'\u3042');
  EXPECT_EQ(next_code_point(s, pos), char32_t{0xD800});
  EXPECT_EQ(next_code_point(s, pos), U'\U0001F600');
  EXPECT_EQ(next_code_point(s, pos), U'z');
  EXPECT_EQ(pos, s.size());
}

TEST(Utf8Test, CodePointCount) {
  EXPECT_EQ(code_point_count(""), 0u);
  EXPECT_EQ(code_point_count("abc"), 3u);
  EXPECT_EQ(code_point_count("a\xE3\x81\x82\xF0\x9F\x98\x80"), 3u);
  EXPECT_EQ(code_point_count("\xED\xA0\x80"), 1u);
}

#undef R

}  // namespace
}  // namespace ostrel::json
