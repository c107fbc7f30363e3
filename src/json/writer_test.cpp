/*
 * Checks the JSON writer against exact expected text: compact output for scalars, containers and
 * escapes, compact round trips through read, the indented settings form with both newline styles,
 * and a nested value deeper than the reader accepts. Expected strings are raw literals where
 * possible, so the backslashes in them belong to the JSON itself.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "json/reader.h"

namespace ostrel::json {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(JsonWriterTest, CompactScalars) {
  EXPECT_EQ(write_compact(Value()), "null");
  EXPECT_EQ(write_compact(Value(true)), "true");
  EXPECT_EQ(write_compact(Value(false)), "false");
  EXPECT_EQ(write_compact(Value(0)), "0");
  EXPECT_EQ(write_compact(Value(-42)), "-42");
  // The most negative int64 is written in full, and a BigInt keeps every digit past the int64
  // range.
  EXPECT_EQ(write_compact(Value(std::numeric_limits<int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(write_compact(Value(BigInt{"-123456789012345678901234"})), "-123456789012345678901234");
  // A whole double keeps its ".0" and negative zero keeps its sign, so both stay apart from
  // integer output such as "0". Large and small magnitudes switch to an exponent with a sign and
  // at least two digits.
  EXPECT_EQ(write_compact(Value(77.0)), "77.0");
  EXPECT_EQ(write_compact(Value(-0.0)), "-0.0");
  EXPECT_EQ(write_compact(Value(1e16)), "1e+16");
  EXPECT_EQ(write_compact(Value(0.00001)), "1e-05");
  EXPECT_EQ(write_compact(Value(kNaN)), "NaN");
  EXPECT_EQ(write_compact(Value(kInf)), "Infinity");
  EXPECT_EQ(write_compact(Value(-kInf)), "-Infinity");
  EXPECT_EQ(write_compact(Value("")), "\"\"");
}

TEST(JsonWriterTest, CompactContainers) {
  Object o{{"ok", true},
           {"events", Array{Object{{"id", "x"}, {"lots", 0.1}}, Object{}}},
           {"empty", Array{}},
           {"n", nullptr}};
  EXPECT_EQ(write_compact(Value(o)),
            R"({"ok":true,"events":[{"id":"x","lots":0.1},{}],"empty":[],"n":null})");
  EXPECT_EQ(write_compact(Value(Array{1, 2.5, "a", Array{Array{}}})), R"([1,2.5,"a",[[]]])");

  // The two-argument form appends to out instead of replacing it.
  std::string out = "prefix:";
  write_compact(Value(Object{{"a", 1}}), out);
  EXPECT_EQ(out, R"(prefix:{"a":1})");
}

struct EscapeCase {
  std::string text;
  const char* json;
};

TEST(JsonWriterTest, CompactEscapes) {
  // For U+1F600, 0x1F600 − 0x10000 = 0xF600 gives the high half 0xD800 + (0xF600 >> 10) = 0xD83D
  // and the low half 0xDC00 + (0xF600 & 0x3FF) = 0xDE00. In the malformed cases each stray byte
  // becomes its own U+FFFD, so the cut-off E3 81 yields two. That case is split into two literals
  // because "\x81a" would read the a as another hex digit.
  const EscapeCase cases[] = {
      {"plain", R"("plain")"},
      {"a/b", R"("a/b")"},  // the solidus is not escaped
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string(1, '\0'), R"("\u0000")"},
      {"\x01\x1F", R"("\u0001\u001f")"},
      {"\x0B", R"("\u000b")"},
      {"\x7F", R"("\u007f")"},
      {"\xC2\x80", R"("\u0080")"},
      {"\xC3\xA9", R"("\u00e9")"},
      {"\xE3\x81\x82", R"("\u3042")"},  // あ
      {"\xEF\xBF\xBF", R"("\uffff")"},
      {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},  // U+1F600
      {"\xF0\x90\x80\x80", R"("\ud800\udc00")"},  // U+10000
      {"\xF4\x8F\xBF\xBF", R"("\udbff\udfff")"},  // U+10FFFF
      {"\xED\xA0\x80", R"("\ud800")"},            // stored lone halves
      {"\xED\xBF\xBF", R"("\udfff")"},
      {"x\xE3\x81\x82y\xF0\x9F\x98\x80z", R"("x\u3042y\ud83d\ude00z")"},
      // Bytes that are not UTF-8 (not produced by the reader) become U+FFFD.
      {"\xFF", R"("\ufffd")"},
      {"a\xC3", R"("a\ufffd")"},
      {"\xE3\x81"
       "a",
       R"("\ufffd\ufffda")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},
  };
  for (const EscapeCase& c : cases) {
    const std::string out = write_compact(Value(c.text));
    EXPECT_EQ(out, c.json) << c.json;
    // Beyond the exact text, every output byte is checked to be ASCII, which the wire form
    // promises.
    for (char ch : out) EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << c.json;
  }
  // Member names are escaped the same way.
  EXPECT_EQ(write_compact(Value(Object{{"\xE3\x81\x82\"", 1}})), R"({"\u3042\"":1})");
}

TEST(JsonWriterTest, CompactRoundTrip) {
  const char* texts[] = {
      R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})",
      R"([1.5,-0.0,1e+16,1e-05,0.30000000000000004,NaN,Infinity,-Infinity])",
      R"(["\u0000\u001f\"\\\n\r\t\b\f/\u007f\u3042\ud83d\ude00"])",
      R"([123456789012345678901234,-9223372036854775808,9223372036854775807])",
  };
  // Each text is already in the writer's exact compact form, so read then write must give it back
  // byte for byte, including -0.0, the special numbers, escapes and integers beyond int64.
  for (const char* text : texts) {
    std::optional<Value> v = read(text);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_EQ(write_compact(*v), text);
  }
}

TEST(JsonWriterTest, IndentedDefaultSettings) {
  Object settings{{"host", "127.0.0.1"},
                  {"port", 18765},
                  {"buffer_minutes", 5.0},
                  {"idle_enabled", false},
                  {"idle_seconds", 45}};
  EXPECT_EQ(write_indented(Value(settings), "\n"),
            "{\n  \"host\": \"127.0.0.1\",\n  \"port\": 18765,\n  \"buffer_minutes\": 5.0,\n"
            "  \"idle_enabled\": false,\n  \"idle_seconds\": 45\n}");
  // The newline argument is used verbatim for each line break, here CRLF.
  EXPECT_EQ(write_indented(Value(Object{{"a", 1}, {"b", 2}}), "\r\n"),
            "{\r\n  \"a\": 1,\r\n  \"b\": 2\r\n}");
}

TEST(JsonWriterTest, IndentedNesting) {
  Value v(Object{{"list", Array{1, Array{}, Object{}, Object{{"k", "v"}}}}, {"o", Object{}}});
  EXPECT_EQ(write_indented(v, "\n"),
            "{\n"
            "  \"list\": [\n"
            "    1,\n"
            "    [],\n"
            "    {},\n"
            "    {\n"
            "      \"k\": \"v\"\n"
            "    }\n"
            "  ],\n"
            "  \"o\": {}\n"
            "}");
  EXPECT_EQ(write_indented(Value(Object{}), "\n"), "{}");
  EXPECT_EQ(write_indented(Value(Array{}), "\n"), "[]");
  EXPECT_EQ(write_indented(Value(3), "\n"), "3");
}

TEST(JsonWriterTest, IndentedKeepsUtf8AndEscapesControls) {
  Value v(Object{{"\xE3\x81\x82", "\xE3\x81\x82\xF0\x9F\x98\x80\xC3\xA9/\x7F"},
                 {"ctl", std::string("\"\\\n\t\x01", 5)},
                 {"lone", "\xED\xA0\x80"}});
  EXPECT_EQ(write_indented(v, "\n"),
            "{\n"
            "  \"\xE3\x81\x82\": \"\xE3\x81\x82\xF0\x9F\x98\x80\xC3\xA9/\x7F\",\n"
            "  \"ctl\": \"\\\"\\\\\\n\\t\\u0001\",\n"
            "  \"lone\": \"\\ud800\"\n"
            "}");
}

TEST(JsonWriterTest, IndentedSpecialNumbersReadBack) {
  Value v(Object{{"a", kNaN}, {"b", kInf}, {"c", -kInf}, {"d", 1e16}, {"e", 0.5}});
  const std::string text = write_indented(v, "\n");
  EXPECT_EQ(text,
            "{\n  \"a\": NaN,\n  \"b\": Infinity,\n  \"c\": -Infinity,\n  \"d\": 1e+16,\n"
            "  \"e\": 0.5\n}");
  // The bare NaN and Infinity tokens must be accepted by read, and every value must survive the
  // trip unchanged.
  std::optional<Value> back = read(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(write_compact(*back),
            "{\"a\":NaN,\"b\":Infinity,\"c\":-Infinity,\"d\":1e+16,\"e\":0.5}");
}

TEST(JsonWriterTest, DeepValueBuiltInCode) {
  // Deeper than the reader accepts: the writer has no recursion limit.
  Value v(Array{});
  // The loop wraps the empty array 20000 times, giving 20001 nested arrays that each write one '['
  // and one ']', hence 2 × 20001 characters.
  for (int i = 0; i < 20000; ++i) {
    Array outer;
    outer.push_back(std::move(v));
    v = Value(std::move(outer));
  }
  const std::string out = write_compact(v);
  EXPECT_EQ(out.size(), 2u * 20001u);
  EXPECT_EQ(out.substr(0, 3), "[[[");
  // Destroying such a value recurses in std::variant; keep it alive only this
  // long and unwind it by hand.
  while (v.is_array() && !v.array().empty()) {
    // The child is taken out into inner before v is overwritten, so each step frees one level of
    // nesting rather than the whole chain at once.
    Value inner = std::move(v.array()[0]);
    v = std::move(inner);
  }
}

}  // namespace
}  // namespace ostrel::json
