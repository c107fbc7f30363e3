/*
 * Tests for read(): the number kinds and their ranges, containers and member order, repeated
 * names, escapes and surrogate halves, refused text, the depth limit and a large input. Many cases
 * also pass the result through write_compact to show that what the reader stores writes back as
 * the same text. The must_read helper records a refusal as a test failure but lets the test go on.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/writer.h"

namespace ostrel::json {
namespace {

// EXPECT rather than ASSERT, so one refusal does not stop the test; the null Value it then returns
// makes the following comparison fail, and an accessor such as real() on it throws
// std::bad_variant_access, which gtest also reports as a failure.
Value must_read(std::string_view text) {
  std::optional<Value> v = read(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(Value());
}

TEST(JsonReaderTest, Scalars) {
  EXPECT_EQ(must_read("null"), Value());
  EXPECT_EQ(must_read("true"), Value(true));
  EXPECT_EQ(must_read("false"), Value(false));
  EXPECT_EQ(must_read("\"abc\""), Value("abc"));
  EXPECT_EQ(must_read("0"), Value(0));
  EXPECT_EQ(must_read("42"), Value(42));
  EXPECT_EQ(must_read("-17"), Value(-17));
  // All four JSON white-space bytes, on both sides of the value.
  EXPECT_EQ(must_read(" \t\r\n 5 \t\r\n "), Value(5));
}

TEST(JsonReaderTest, WholeAndRealKinds) {
  // No fraction and no exponent: whole, even -0.
  Value v = must_read("-0");
  ASSERT_TRUE(v.is_int());
  EXPECT_EQ(v.whole(), 0);
  // The exact int64_t bounds stay whole; one step past either bound becomes BigInt (see
  // BigIntKeepsItsDigits).
  EXPECT_TRUE(must_read("9223372036854775807").is_int());
  EXPECT_TRUE(must_read("-9223372036854775808").is_int());
  // The most negative literal must come back as int64_t min, although its magnitude is one more
  // than the largest positive int64_t.
  EXPECT_EQ(must_read("-9223372036854775808").whole(), std::numeric_limits<int64_t>::min());

  // A fraction or an exponent makes a real, even of a whole value.
  for (const char* text : {"1.0", "1e2", "1E2", "1e+2", "1e-2", "-0.0", "0.5", "-1.5e3"}) {
    EXPECT_TRUE(must_read(text).is_real()) << text;
  }
  EXPECT_EQ(must_read("1e2").real(), 100.0);
  EXPECT_EQ(must_read("-1.5e3").real(), -1500.0);
  EXPECT_TRUE(std::signbit(must_read("-0.0").real()));
  // Equality with the compiler's own 0.1 requires the reader to round this literal to the same
  // nearest double.
  EXPECT_EQ(must_read("0.1").real(), 0.1);
}

TEST(JsonReaderTest, SpecialReals) {
  EXPECT_TRUE(std::isnan(must_read("NaN").real()));
  EXPECT_EQ(must_read("Infinity").real(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(must_read("-Infinity").real(), -std::numeric_limits<double>::infinity());
  // Beyond the double range.
  EXPECT_EQ(must_read("1e400").real(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(must_read("-1e400").real(), -std::numeric_limits<double>::infinity());
  // Underflow gives zero instead of a refusal, as overflow gives infinity above.
  EXPECT_EQ(must_read("1e-400").real(), 0.0);
  // The smallest subnormal and the largest finite double must survive exactly, not flush to zero
  // or round to infinity.
  EXPECT_EQ(must_read("5e-324").real(), 5e-324);
  EXPECT_EQ(must_read("1.7976931348623157e308").real(), 1.7976931348623157e308);
  Value lots = must_read(R"({"lots":NaN,"x":[Infinity,-Infinity]})");
  // The special literals are accepted inside containers too; NaN is checked with isnan because
  // Value equality compares doubles and NaN never equals NaN.
  EXPECT_TRUE(std::isnan(lots.object().find("lots")->real()));
}

TEST(JsonReaderTest, BigIntKeepsItsDigits) {
  const char* texts[] = {"9223372036854775808", "-9223372036854775809", "123456789012345678901234",
                         "-100000000000000000000000000000000000000"};
  for (const char* text : texts) {
    Value v = must_read(text);
    ASSERT_TRUE(v.is_big()) << text;
    // The stored digits include the leading '-' and match the literal byte for byte.
    EXPECT_EQ(v.big().digits, text);
    EXPECT_EQ(write_compact(v), text);  // round trip unchanged
  }
  Value obj = must_read(R"({"ticket":123456789012345678901234})");
  EXPECT_EQ(write_compact(obj), R"({"ticket":123456789012345678901234})");
}

TEST(JsonReaderTest, Containers) {
  EXPECT_EQ(must_read("[]"), Value(Array{}));
  EXPECT_EQ(must_read("{}"), Value(Object{}));
  EXPECT_EQ(must_read("[ ]"), Value(Array{}));
  EXPECT_EQ(must_read("{ }"), Value(Object{}));
  EXPECT_EQ(must_read(R"([1, "a", [true], {"k": null}])"),
            Value(Array{1, "a", Array{true}, Object{{"k", nullptr}}}));
  Value v = must_read(R"( { "channel" : "c1" , "ticket" : 5 , "nested" : { "a" : [ 1 , 2 ] } } )");
  ASSERT_TRUE(v.is_object());
  const Object& o = v.object();
  ASSERT_EQ(o.size(), 3u);
  // Members stay in the order the text gives them, not sorted by name.
  auto it = o.begin();
  EXPECT_EQ(it->name, "channel");
  EXPECT_EQ((++it)->name, "ticket");
  EXPECT_EQ((++it)->name, "nested");
  EXPECT_EQ(*o.find("nested"), Value(Object{{"a", Array{1, 2}}}));
}

TEST(JsonReaderTest, RepeatedNameKeepsFirstPlaceLastValueWins) {
  Value v = must_read(R"({"a":1,"b":2,"a":3})");
  // "a" keeps its first place (index 0) but takes the later value 3.
  EXPECT_EQ(write_compact(v), R"({"a":3,"b":2})");
  v = must_read(R"({"a":{"x":1},"a":[2]})");
  // The replacing value may be of another kind: an object is replaced by an array.
  EXPECT_EQ(write_compact(v), R"({"a":[2]})");

  // Also past the size where the reader indexes the names.
  std::string text = "{";
  // Writes 40 members k0..k39, each followed by a comma, so the next line continues the same
  // object with repeats of k3, k39 and k0 plus one new name, k40: 41 members in all.
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k3\":\"late\",\"k39\":true,\"k0\":null,\"k40\":40}";
  v = must_read(text);
  const Object& o = v.object();
  ASSERT_EQ(o.size(), 41u);
  EXPECT_EQ(o.begin()->name, "k0");
  // k0 stays first but holds the null from its last occurrence.
  EXPECT_EQ(o.begin()->value, Value());
  EXPECT_EQ(*o.find("k3"), Value("late"));
  EXPECT_EQ(*o.find("k39"), Value(true));
  EXPECT_EQ((o.begin() + 40)->name, "k40");
}

TEST(JsonReaderTest, StringEscapes) {
  // The escaped solidus decodes to a plain '/'.
  EXPECT_EQ(must_read(R"("\"\\\/\b\f\n\r\t")"), Value("\"\\/\b\f\n\r\t"));
  EXPECT_EQ(must_read(R"("\u0041\u00e9\u3042")"), Value("A\xC3\xA9\xE3\x81\x82"));
  EXPECT_EQ(must_read(R"("\u0000")"), Value(std::string(1, '\0')));
  EXPECT_EQ(must_read(R"("\uABCD\uabcd")"), Value("\xEA\xAF\x8D\xEA\xAF\x8D"));
  // Raw UTF-8 passes through.
  EXPECT_EQ(must_read("\"\xE3\x81\x82\xF0\x9F\x98\x80\""), Value("\xE3\x81\x82\xF0\x9F\x98\x80"));
  // DEL and other bytes >= 0x20 are not control characters for JSON.
  EXPECT_EQ(must_read("\"\x7F\""), Value("\x7F"));
}

TEST(JsonReaderTest, Surrogates) {
  // A valid pair is one character in its real four-byte form.
  EXPECT_EQ(must_read(R"("\ud83d\ude00")"), Value("\xF0\x9F\x98\x80"));
  EXPECT_EQ(must_read(R"("\uD83D\uDE00")"), Value("\xF0\x9F\x98\x80"));
  // Lone halves are kept in the generalised three-byte form.
  EXPECT_EQ(must_read(R"("\ud800")"), Value("\xED\xA0\x80"));
  EXPECT_EQ(must_read(R"("\udfff")"), Value("\xED\xBF\xBF"));
  EXPECT_EQ(must_read(R"("a\ude00b")"), Value("a\xED\xB8\x80"
                                              "b"));
  // High half followed by something that is not a low half.
  EXPECT_EQ(must_read(R"("\ud83dx")"), Value("\xED\xA0\xBDx"));
  EXPECT_EQ(must_read(R"("\ud83d\u0041")"), Value("\xED\xA0\xBD"
                                                  "A"));
  // The first high half is followed by another high half, so it stays lone; the second pairs with
  // the low half that follows it.
  EXPECT_EQ(must_read(R"("\ud83d\ud83d\ude00")"), Value("\xED\xA0\xBD\xF0\x9F\x98\x80"));
  // Low half before high half: two lone halves.
  EXPECT_EQ(must_read(R"("\ude00\ud83d")"), Value("\xED\xB8\x80\xED\xA0\xBD"));
  // A short escape after a high half is not a low half either.
  EXPECT_EQ(must_read(R"("\ud83d\n")"), Value("\xED\xA0\xBD\n"));
}

TEST(JsonReaderTest, SurrogatesRoundTrip) {
  const char* texts[] = {
      R"(["\ud800"])",          R"(["\udfff"])",       R"(["a\ud83db"])",
      R"(["\ude00\ud83d"])",    R"(["\ud83d\ude00"])", R"(["x\ud83d\ud83d\ude00y"])",
      R"({"\udc00":"\ud800"})",
  };
  for (const char* text : texts) EXPECT_EQ(write_compact(must_read(text)), text);
}

TEST(JsonReaderTest, Refusals) {
  // Each of these must make read return nullopt without throwing: none of them nests deep enough
  // to reach MAX_DEPTH.
  const std::string refused[] = {
      "",
      " ",
      " \t\r\n",
      "\xEF\xBB\xBF{}",        // byte-order mark
      "\xEF\xBB\xBF",          //
      std::string("{}\0", 3),  // trailing NUL byte
      std::string("\0{}", 3),  //
      "{} x",                  // trailing garbage
      "{}{}",                  //
      "[1] ]",                 //
      "{}\f",                  // form feed is not JSON white space
      "\v{}",                  //
      "{}\xC2\xA0",            // nor is U+00A0
      "\"a\nb\"",              // raw control characters in strings
      "\"a\tb\"",              //
      std::string("\"a\0b\"", 5),
      "\"\x1F\"",           //
      "\"abc",              // unterminated
      "\"abc\\",            //
      "\"\\x41\"",          // unknown escape
      "\"\\u12\"",          // short \u escape
      "\"\\u12G4\"",        //
      "\"\\U0041\"",        //
      "'a'",                // single quotes
      "01",                 // leading zeros
      "-01",                //
      "00",                 //
      "-",                  // lone minus
      "+1",                 // plus sign
      ".5",                 //
      "5.",                 //
      "1.e5",               //
      "1e",                 //
      "1e+",                //
      "0x10",               //
      "--1",                //
      "- 1",                //
      "nan",                // the literals are case-sensitive
      "NAN",                //
      "infinity",           //
      "-NaN",               //
      "+Infinity",          //
      "Inf",                //
      "-Inf",               //
      "tru",                //
      "truex",              //
      "nul",                //
      "True",               //
      "[",                  // unbalanced or malformed containers
      "]",                  //
      "[1,]",               //
      "[,1]",               //
      "[1 2]",              //
      "{",                  //
      "}",                  //
      "{\"a\"}",            //
      "{\"a\":}",           //
      "{\"a\":1,}",         //
      "{,\"a\":1}",         //
      "{\"a\" 1}",          //
      "{\"a\":1 \"b\":2}",  //
      "{a:1}",              //
      "{1:1}",              //
      "{\"a\":1]",          //
      "[1}",                //
      "[[[]]",              //
  };
  // std::string keeps the embedded NUL bytes that a const char* element would cut off.
  for (const std::string& text : refused) {
    EXPECT_FALSE(read(text).has_value()) << "accepted: " << text;
  }
}

TEST(JsonReaderTest, TrailingWhiteSpaceAccepted) {
  EXPECT_TRUE(read("{}\n").has_value());
  EXPECT_TRUE(read("{}\r\n").has_value());
  EXPECT_TRUE(read("\n\t {\"a\": 1}\t \n").has_value());
}

// For example, nested(3, '[', ']') is "[[[]]]".
std::string nested(int depth, char open, char close) {
  return std::string(static_cast<size_t>(depth), open) +
         std::string(static_cast<size_t>(depth), close);
}

TEST(JsonReaderTest, DepthLimit) {
  // Exactly MAX_DEPTH levels are accepted; one more level throws instead of returning nullopt.
  EXPECT_TRUE(read(nested(MAX_DEPTH, '[', ']')).has_value());
  EXPECT_THROW(read(nested(MAX_DEPTH + 1, '[', ']')), LimitExceeded);

  std::string objects;
  // Each "{\"a\":" opens one object level; wrapping the result in "[" adds one more, so arrays and
  // objects count toward the same depth.
  for (int i = 0; i < MAX_DEPTH; ++i) objects += "{\"a\":";
  objects += "1" + std::string(MAX_DEPTH, '}');
  EXPECT_TRUE(read(objects).has_value());
  EXPECT_THROW(read("[" + objects + "]"), LimitExceeded);

  // The limit holds whatever follows, even malformed text.
  EXPECT_THROW(read(std::string(100000, '[')), LimitExceeded);
  // Below the limit, an unterminated nesting is merely malformed.
  EXPECT_FALSE(read(std::string(MAX_DEPTH, '[')).has_value());
}

TEST(JsonReaderTest, DeepValueWritesBack) {
  const std::string text = nested(MAX_DEPTH, '[', ']');
  // The writer walks the tree with its own stack, so the deepest readable value writes back
  // unchanged.
  EXPECT_EQ(write_compact(must_read(text)), text);
}

TEST(JsonReaderTest, LargeInput) {
  std::string text = "[";
  // Every number is followed by a comma, and "end" completes the array: 100000 numbers plus one
  // text makes 100001 elements, with 99999 at index 99999.
  for (int i = 0; i < 100000; ++i) text += std::to_string(i) + ",";
  text += "\"end\"]";
  Value v = must_read(text);
  ASSERT_EQ(v.array().size(), 100001u);
  EXPECT_EQ(v.array()[99999], Value(99999));
}

}  // namespace
}  // namespace ostrel::json
