/*
 * Checks the conversion rules case by case with GoogleTest. Table-driven runs cover text inputs
 * for as_int and as_float, and each row is also fed in as a JSON text Value to show that both
 * overloads agree. Per-kind checks cover the Value overloads. Boundary cases trace the exact
 * double and int64_t limits, underscores, Unicode digits and the two white-space sets, where trim
 * removes U+001C..U+001F but the numeral readers do not. The abandoning helpers are checked both
 * for the values they return and for the content of the message they throw.
 */
#include "store/coerce.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <string>

#include "json/reader.h"

namespace ostrel::store {
namespace {

using json::Array;
using json::BigInt;
using json::Object;
using json::Value;

// Used both to build real Values and as expected results. NaN never compares equal, so it is
// checked with std::isnan.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// White-space characters in UTF-8.
#define IDEO_SPACE "\xE3\x80\x80"  // U+3000
#define NBSP "\xC2\xA0"            // U+00A0
#define NEL "\xC2\x85"             // U+0085
#define ZWSP "\xE2\x80\x8B"        // U+200B, not white space
#define BOM "\xEF\xBB\xBF"         // U+FEFF, not white space
// Full-width digits are decimal digits, so asciify maps them; the cases below show FW0 reading as
// 0.
#define FW1 "\xEF\xBC\x91"         // FULLWIDTH DIGIT ONE
#define FW2 "\xEF\xBC\x92"
#define FW0 "\xEF\xBC\x90"

// Reads JSON text through json::read. A failed read records a test failure and yields a null
// Value, so the test goes on. The tests use it to get the kind the reader produces for numerals
// too long for int64_t.
Value parsed(std::string_view text) {
  std::optional<Value> v = json::read(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(Value());
}

// ---- as_text ----

TEST(CoerceTest, AsTextByKind) {
  EXPECT_EQ(as_text(Value("  blanks kept  ")), "  blanks kept  ");
  EXPECT_EQ(as_text(Value(77)), "77");
  EXPECT_EQ(as_text(Value(-5)), "-5");
  EXPECT_EQ(as_text(Value(77.0)), "77.0");  // a real ticket differs from a whole one
  EXPECT_EQ(as_text(Value(1e16)), "1e+16");
  EXPECT_EQ(as_text(Value(0.00001)), "1e-05");
  // The sign of negative zero is kept in the text.
  EXPECT_EQ(as_text(Value(-0.0)), "-0.0");
  EXPECT_EQ(as_text(Value(BigInt{"123456789012345678901234"})), "123456789012345678901234");
  EXPECT_EQ(as_text(parsed("123456789012345678901234")), "123456789012345678901234");
  EXPECT_EQ(as_text(Value(kNaN)), "NaN");
  EXPECT_EQ(as_text(Value(kInf)), "Infinity");
  EXPECT_EQ(as_text(Value(-kInf)), "-Infinity");
  EXPECT_EQ(as_text(Value(true)), "true");
  EXPECT_EQ(as_text(Value(false)), "false");
  EXPECT_EQ(as_text(Value()), "null");
  EXPECT_EQ(as_text(Value(Array{})), "[]");
  EXPECT_EQ(as_text(Value(Object{})), "{}");
  EXPECT_EQ(as_text(Value(Array{1, "\xE3\x81\x82"})), "[1,\"\\u3042\"]");
  EXPECT_EQ(as_text(Value(Object{{"a", 1.0}})), "{\"a\":1.0}");
  EXPECT_EQ(as_text(Value("\xE3\x81\x82")), "\xE3\x81\x82");  // text unchanged, not escaped
}

// ---- as_int ----

struct IntCase {
  // One row: the input text, the expected value (checked only when error is none) and the expected
  // error.
  const char* text;
  int64_t value;
  CoerceError error;
};

TEST(CoerceTest, AsIntOfText) {
  // Rows cover signs, leading zeros, underscores, both white-space sets, digits from several
  // scripts and the int64_t edges. The failures include signs other than one ASCII '+' or '-',
  // misplaced underscores, numerals that are not decimal digits and invalid UTF-8.
  const IntCase cases[] = {
      {"5", 5, CoerceError::none},
      {"+5", 5, CoerceError::none},
      {"-5", -5, CoerceError::none},
      {"-0", 0, CoerceError::none},
      {"007", 7, CoerceError::none},
      {"1_000", 1000, CoerceError::none},
      {"1_0_0", 100, CoerceError::none},
      {" 42 ", 42, CoerceError::none},
      {"\t\n42\r\n", 42, CoerceError::none},
      {IDEO_SPACE FW1 FW2 IDEO_SPACE, 12, CoerceError::none},  // full-width digits
      {NBSP "7" NEL, 7, CoerceError::none},
      {"-" FW1 FW0, -10, CoerceError::none},
      {"1" FW2 "\xD9\xA3", 123, CoerceError::none},         // ASCII, full-width, Arabic-Indic 3
      {"\xE0\xA5\xAA\xE0\xA5\xA8", 42, CoerceError::none},  // Devanagari 4 2
      {"\xF0\x9D\x9F\x8E\xF0\x9D\x9F\xBF", 9, CoerceError::none},  // U+1D7CE (0), U+1D7FF (9)
      {"1_" FW2, 12, CoerceError::none},
      {"9223372036854775807", std::numeric_limits<int64_t>::max(), CoerceError::none},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min(), CoerceError::none},
      {"000000000000000000000000000001", 1, CoerceError::none},
      {"9223372036854775808", 0, CoerceError::out_of_range},
      {"-9223372036854775809", 0, CoerceError::out_of_range},
      {"123456789012345678901234", 0, CoerceError::out_of_range},
      {"", 0, CoerceError::bad_text},
      {"   ", 0, CoerceError::bad_text},
      {IDEO_SPACE, 0, CoerceError::bad_text},
      {"+", 0, CoerceError::bad_text},
      {"-", 0, CoerceError::bad_text},
      {"1.0", 0, CoerceError::bad_text},
      {"1e3", 0, CoerceError::bad_text},
      {"0x10", 0, CoerceError::bad_text},
      {"1__0", 0, CoerceError::bad_text},
      {"_1", 0, CoerceError::bad_text},
      {"1_", 0, CoerceError::bad_text},
      {"-_1", 0, CoerceError::bad_text},
      {"+-5", 0, CoerceError::bad_text},
      {"--5", 0, CoerceError::bad_text},
      {"- 5", 0, CoerceError::bad_text},
      {"1 000", 0, CoerceError::bad_text},
      {"abc", 0, CoerceError::bad_text},
      {"2.5", 0, CoerceError::bad_text},
      {"\xEF\xBC\x8B"
       "5",
       0, CoerceError::bad_text},  // full-width plus
      {"\xE2\x88\x92"
       "5",
       0, CoerceError::bad_text},  // minus sign U+2212
      {"1\xEF\xBC\xBF"
       "0",
       0, CoerceError::bad_text},  // full-width low line
      {ZWSP "5", 0, CoerceError::bad_text},
      {BOM "5", 0, CoerceError::bad_text},
      {"5\x1F", 0, CoerceError::bad_text},  // U+001F is not number white space
      {"\x1C"
       "5",
       0, CoerceError::bad_text},
      {"\xFF"
       "5",
       0, CoerceError::bad_text},                  // not UTF-8
      {"\xC2\xB2", 0, CoerceError::bad_text},      // superscript two is No, not Nd
      {"\xE2\x85\xA0", 0, CoerceError::bad_text},  // roman numeral one is Nl
      {"nan", 0, CoerceError::bad_text},
      {"inf", 0, CoerceError::bad_text},
  };
  for (const IntCase& c : cases) {
    // The explicit string_view picks the text overload directly.
    const Coerced<int64_t> r = as_int(std::string_view(c.text));
    EXPECT_EQ(r.error, c.error) << c.text;
    // On failure the value is not checked.
    if (c.error == CoerceError::none) {
      EXPECT_EQ(r.value, c.value) << c.text;
    }
    // A JSON text value behaves the same.
    EXPECT_EQ(as_int(Value(c.text)).error, c.error) << c.text;
  }
}

TEST(CoerceTest, AsIntByKind) {
  EXPECT_EQ(as_int(Value(7)).value, 7);
  // Reals truncate toward zero, not round.
  EXPECT_EQ(as_int(Value(2.9)).value, 2);
  EXPECT_EQ(as_int(Value(-2.9)).value, -2);
  EXPECT_EQ(as_int(Value(1e2)).value, 100);
  EXPECT_EQ(as_int(Value(-0.0)).value, 0);
  EXPECT_EQ(as_int(Value(0.999)).value, 0);
  EXPECT_EQ(as_int(Value(true)).value, 1);
  EXPECT_EQ(as_int(Value(false)).value, 0);
  EXPECT_TRUE(as_int(Value(false)).ok());
  // -2^63 is an exact double and the inclusive lower bound.
  EXPECT_EQ(as_int(Value(-9223372036854775808.0)).value, std::numeric_limits<int64_t>::min());
  // 9223372036854774784 is 2^63 - 1024, the largest double below 2^63, so it is the greatest real
  // that converts.
  EXPECT_EQ(as_int(Value(9223372036854774784.0)).value, 9223372036854774784);

  EXPECT_EQ(as_int(Value()).error, CoerceError::wrong_kind);
  EXPECT_EQ(as_int(Value(Array{})).error, CoerceError::wrong_kind);
  EXPECT_EQ(as_int(Value(Object{})).error, CoerceError::wrong_kind);
  EXPECT_EQ(as_int(Value(kNaN)).error, CoerceError::not_a_number);
  EXPECT_EQ(as_int(Value(kInf)).error, CoerceError::out_of_range);
  EXPECT_EQ(as_int(Value(-kInf)).error, CoerceError::out_of_range);
  // 2^63 itself fails, since the upper bound is exclusive.
  EXPECT_EQ(as_int(Value(9223372036854775808.0)).error, CoerceError::out_of_range);
  // -(2^63 + 2048), the next double below -2^63, lies just outside the lower bound.
  EXPECT_EQ(as_int(Value(-9223372036854777856.0)).error, CoerceError::out_of_range);
  EXPECT_EQ(as_int(Value(1e300)).error, CoerceError::out_of_range);
  // Values read as BigInt fail regardless of their digits, including one just below the int64_t
  // minimum.
  EXPECT_EQ(as_int(parsed("123456789012345678901234")).error, CoerceError::out_of_range);
  EXPECT_EQ(as_int(parsed("-9223372036854775809")).error, CoerceError::out_of_range);
}

TEST(CoerceTest, AsIntOverloadsForText) {
  // const char* and std::string arguments are text.
  EXPECT_EQ(as_int("12").value, 12);
  EXPECT_EQ(as_int(std::string("13")).value, 13);
  EXPECT_EQ(as_float("1.5").value, 1.5);
  EXPECT_EQ(as_float(std::string("2.5")).value, 2.5);
}

// ---- as_float ----

struct FloatCase {
  const char* text;
  double value;
  CoerceError error;
};

TEST(CoerceTest, AsFloatOfText) {
  // Unlike as_int, fractions, exponents and the special words are accepted. Underscores must still
  // sit between two digits, so they cannot touch '.', 'e' or either end.
  const FloatCase cases[] = {
      {"5", 5.0, CoerceError::none},
      {".5", 0.5, CoerceError::none},
      {"5.", 5.0, CoerceError::none},
      {"+1.5", 1.5, CoerceError::none},
      {"-1.5", -1.5, CoerceError::none},
      {"1e3", 1000.0, CoerceError::none},
      {"1E-3", 0.001, CoerceError::none},
      {"1.e2", 100.0, CoerceError::none},
      {".5e1", 5.0, CoerceError::none},
      {"1_0.5", 10.5, CoerceError::none},
      {"1.2_5", 1.25, CoerceError::none},
      {"1e1_0", 1e10, CoerceError::none},
      {"0.1", 0.1, CoerceError::none},
      {" 0.30000000000000004 ", 0.30000000000000004, CoerceError::none},
      {IDEO_SPACE FW1 "." FW2 IDEO_SPACE, 1.2, CoerceError::none},
      {"1e400", kInf, CoerceError::none},
      {"-1e400", -kInf, CoerceError::none},
      {"1e-400", 0.0, CoerceError::none},
      {"inf", kInf, CoerceError::none},
      {"INF", kInf, CoerceError::none},
      {"Infinity", kInf, CoerceError::none},
      {"INFINITY", kInf, CoerceError::none},
      {"iNfInItY", kInf, CoerceError::none},
      {"+inf", kInf, CoerceError::none},
      {"-inf", -kInf, CoerceError::none},
      {"-Infinity", -kInf, CoerceError::none},
      {" -infinity\t", -kInf, CoerceError::none},
      {"123456789012345678901234", 123456789012345678901234.0, CoerceError::none},
      {"", 0, CoerceError::bad_text},
      {" ", 0, CoerceError::bad_text},
      {".", 0, CoerceError::bad_text},
      {"-.", 0, CoerceError::bad_text},
      {"+", 0, CoerceError::bad_text},
      {"e5", 0, CoerceError::bad_text},
      {"1e", 0, CoerceError::bad_text},
      {"1e+", 0, CoerceError::bad_text},
      {"1.5.2", 0, CoerceError::bad_text},
      {"1_.5", 0, CoerceError::bad_text},
      {"1._5", 0, CoerceError::bad_text},
      {"_1.5", 0, CoerceError::bad_text},
      {"1.5_", 0, CoerceError::bad_text},
      {"1__0", 0, CoerceError::bad_text},
      {"1_e5", 0, CoerceError::bad_text},
      {"1e_5", 0, CoerceError::bad_text},
      {"0x10", 0, CoerceError::bad_text},
      {"0x1p3", 0, CoerceError::bad_text},
      {"+-1", 0, CoerceError::bad_text},
      {"--1", 0, CoerceError::bad_text},
      {"- 1", 0, CoerceError::bad_text},
      {"1 .5", 0, CoerceError::bad_text},
      {"1"
       "\xEF\xBC\x8E"
       "5",
       0, CoerceError::bad_text},  // full-width point
      {"1"
       "\xEF\xBD\x85"
       "5",
       0, CoerceError::bad_text},  // full-width e
      {"\xE2\x88\x92"
       "1",
       0, CoerceError::bad_text},  // minus sign U+2212
      {"infinit", 0, CoerceError::bad_text},
      {"infinityy", 0, CoerceError::bad_text},
      {"nana", 0, CoerceError::bad_text},
      {"in f", 0, CoerceError::bad_text},
      {"--inf", 0, CoerceError::bad_text},
      {"1\x1F", 0, CoerceError::bad_text},
      {"abc", 0, CoerceError::bad_text},
  };
  for (const FloatCase& c : cases) {
    const Coerced<double> r = as_float(std::string_view(c.text));
    EXPECT_EQ(r.error, c.error) << c.text;
    if (c.error == CoerceError::none) {
      EXPECT_EQ(r.value, c.value) << c.text;
    }
    EXPECT_EQ(as_float(Value(c.text)).error, c.error) << c.text;
  }
}

TEST(CoerceTest, AsFloatSpecialTexts) {
  // The sign is taken before the word is matched, so "-nan" is still accepted and yields NaN.
  for (const char* text : {"nan", "NaN", "NAN", "+nan", "-nan", " nan "}) {
    const Coerced<double> r = as_float(std::string_view(text));
    EXPECT_TRUE(r.ok()) << text;
    EXPECT_TRUE(std::isnan(r.value)) << text;
  }
  // The sign is applied by negating the parsed value, so "-0" keeps its sign bit while still
  // comparing equal to 0.0.
  const Coerced<double> neg_zero = as_float("-0");
  ASSERT_TRUE(neg_zero.ok());
  EXPECT_EQ(neg_zero.value, 0.0);
  EXPECT_TRUE(std::signbit(neg_zero.value));
  EXPECT_TRUE(std::signbit(as_float("-0.0").value));
  EXPECT_FALSE(std::signbit(as_float("0").value));
}

TEST(CoerceTest, AsFloatByKind) {
  EXPECT_EQ(as_float(Value(7)).value, 7.0);
  // The int64_t maximum has no exact double and rounds up to 2^63.
  EXPECT_EQ(as_float(Value(std::numeric_limits<int64_t>::max())).value, 9223372036854775808.0);
  EXPECT_EQ(as_float(Value(2.5)).value, 2.5);
  EXPECT_EQ(as_float(Value(kInf)).value, kInf);
  EXPECT_EQ(as_float(Value(-kInf)).value, -kInf);
  EXPECT_TRUE(std::isnan(as_float(Value(kNaN)).value));
  // NaN as a real Value is a success here, unlike in as_int, which reports not_a_number.
  EXPECT_TRUE(as_float(Value(kNaN)).ok());
  EXPECT_EQ(as_float(Value(true)).value, 1.0);
  EXPECT_EQ(as_float(Value(false)).value, 0.0);
  EXPECT_TRUE(as_float(Value(false)).ok());
  EXPECT_EQ(as_float(parsed("123456789012345678901234")).value, 123456789012345678901234.0);
  EXPECT_EQ(as_float(parsed("-123456789012345678901234")).value, -123456789012345678901234.0);

  EXPECT_EQ(as_float(Value()).error, CoerceError::wrong_kind);
  EXPECT_EQ(as_float(Value(Array{1})).error, CoerceError::wrong_kind);
  EXPECT_EQ(as_float(Value(Object{})).error, CoerceError::wrong_kind);
  // A whole number beyond the double range.
  const std::string huge = "1" + std::string(400, '0');
  // A 401-digit BigInt parses to infinity and so fails as out_of_range.
  EXPECT_EQ(as_float(parsed(huge)).error, CoerceError::out_of_range);
  EXPECT_EQ(as_float(parsed("-" + huge)).error, CoerceError::out_of_range);
  // ...while the same digits as text read as infinity.
  EXPECT_EQ(as_float(Value(huge)).value, kInf);
}

// ---- as_bool ----

TEST(CoerceTest, AsBool) {
  // Text is true when non-empty; its content is not read, so "false" and "0" are true.
  EXPECT_TRUE(as_bool(Value("false")));
  EXPECT_TRUE(as_bool(Value("0")));
  EXPECT_TRUE(as_bool(Value(" ")));
  EXPECT_FALSE(as_bool(Value("")));
  EXPECT_FALSE(as_bool(Value(0)));
  EXPECT_TRUE(as_bool(Value(-1)));
  EXPECT_TRUE(as_bool(Value(BigInt{"123456789012345678901234"})));
  EXPECT_FALSE(as_bool(Value(0.0)));
  EXPECT_FALSE(as_bool(Value(-0.0)));
  EXPECT_TRUE(as_bool(Value(0.1)));
  // NaN is not equal to 0.0, so it is true.
  EXPECT_TRUE(as_bool(Value(kNaN)));
  EXPECT_TRUE(as_bool(Value(-kInf)));
  EXPECT_TRUE(as_bool(Value(true)));
  EXPECT_FALSE(as_bool(Value(false)));
  EXPECT_FALSE(as_bool(Value()));
  EXPECT_FALSE(as_bool(Value(Array{})));
  // Arrays and objects are true when non-empty, whatever their elements are.
  EXPECT_TRUE(as_bool(Value(Array{0})));
  EXPECT_FALSE(as_bool(Value(Object{})));
  EXPECT_TRUE(as_bool(Value(Object{{"a", false}})));
}

// ---- trimming and the event kind ----

TEST(CoerceTest, Trim) {
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim("abc"), "abc");
  EXPECT_EQ(trim("  a b  "), "a b");
  // Mixed ASCII and Unicode white space is removed, in any order, at both ends.
  EXPECT_EQ(trim(IDEO_SPACE NBSP "\t\r\n x \n\t" NBSP IDEO_SPACE), "x");
  EXPECT_EQ(trim(" a" IDEO_SPACE "b "), "a" IDEO_SPACE "b");  // inside stays
  // U+200B and U+FEFF stay, at both ends.
  EXPECT_EQ(trim(ZWSP "x" ZWSP), ZWSP "x" ZWSP);
  EXPECT_EQ(trim(BOM "x" BOM), BOM "x" BOM);
  // The spaces around a zero-width space go; the zero-width space stays.
  EXPECT_EQ(trim(" " ZWSP " "), ZWSP);
  EXPECT_EQ(trim(IDEO_SPACE IDEO_SPACE), "");
  EXPECT_EQ(trim("\x1C\x1D x \x1E\x1F"), "x");    // trimming includes U+001C..U+001F
  EXPECT_EQ(trim("\xFF x \xFF"), "\xFF x \xFF");  // invalid bytes are kept
  EXPECT_EQ(trim(" \xE3\x80"), "\xE3\x80");       // truncated U+3000 is not white space

  // Every one of the 29 characters, at both ends.
  const char* const white[] = {
      "\x09",         "\x0A",         "\x0B",         "\x0C",         "\x0D",
      "\x1C",         "\x1D",         "\x1E",         "\x1F",         "\x20",
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
  };
  // Keeps the table in step with the 29-character set that the header names.
  static_assert(std::size(white) == 29);
  for (const char* w : white) {
    // Each character is tried on its own, at both ends, around one letter.
    EXPECT_EQ(trim(std::string(w) + "x" + w), "x") << w;
  }
  // Neighbours that are not white space.
  for (const char* not_white :
       {"\x08", "\x0E", "\x1B", "\xC2\x84", "\xC2\xA1", "\xE2\x80\x8B", "\xE2\x80\xA7",
        "\xE2\x80\xAA", "\xE2\x80\xB0", "\xE2\x81\xA0", "\xE3\x80\x81", "\xEF\xBB\xBF"}) {
    const std::string s = std::string(not_white) + "x" + not_white;
    // Each must come back untouched, which checks the edges of the matched ranges.
    EXPECT_EQ(trim(s), s) << not_white;
  }
}

TEST(CoerceTest, TrimThenNumberVersusNumberAlone) {
  // U+001F is white space for trimming but not for the numeral readers.
  EXPECT_EQ(as_int(trim("5\x1F")).value, 5);
  EXPECT_EQ(as_int(std::string_view("5\x1F")).error, CoerceError::bad_text);
  EXPECT_EQ(as_float(trim("\x1C"
                          "2.5"))
                .value,
            2.5);
  EXPECT_EQ(as_float(std::string_view("\x1C"
                                      "2.5"))
                .error,
            CoerceError::bad_text);
}

TEST(CoerceTest, EventKind) {
  EXPECT_EQ(event_kind("open"), "open");
  // Only ASCII letters are folded.
  EXPECT_EQ(event_kind("OPEN"), "open");
  EXPECT_EQ(event_kind("Open"), "open");
  EXPECT_EQ(event_kind("  close\t"), "close");
  // Unicode white space around the word is trimmed like ASCII white space.
  EXPECT_EQ(event_kind(IDEO_SPACE "CLOSE" IDEO_SPACE), "close");
  // Only the exact words match; longer words and inner spaces give "".
  EXPECT_EQ(event_kind("opened"), "");
  EXPECT_EQ(event_kind("o pen"), "");
  EXPECT_EQ(event_kind(""), "");
  EXPECT_EQ(event_kind("\xEF\xBD\x8F"
                       "pen"),
            "");  // full-width o
  // A non-ASCII letter inside the word blocks the match.
  EXPECT_EQ(event_kind("cl\xC3\xB6se"), "");
}

// ---- abandoning helpers ----

TEST(CoerceTest, OrAbandon) {
  // Successful conversions return the converted value.
  EXPECT_EQ(int_or_abandon(Value("7"), "side"), 7);
  EXPECT_EQ(int_or_abandon("007", "limit"), 7);
  EXPECT_EQ(int_or_abandon(std::string("8"), "limit"), 8);
  EXPECT_EQ(float_or_abandon(Value(1.5), "lots"), 1.5);
  // NaN as a real Value succeeds in as_float, so nothing is thrown.
  EXPECT_TRUE(std::isnan(float_or_abandon(Value(kNaN), "lots")));

  // The message must name both the field passed as what and the failure kind.
  try {
    int_or_abandon(Value(), "magic");
    ADD_FAILURE() << "no throw";
  } catch (const AbandonRequest& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("magic"), std::string::npos) << what;
    EXPECT_NE(what.find("wrong_kind"), std::string::npos) << what;
  }
  try {
    int_or_abandon("abc", "limit");
    ADD_FAILURE() << "no throw";
  } catch (const AbandonRequest& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("limit"), std::string::npos) << what;
    EXPECT_NE(what.find("bad_text"), std::string::npos) << what;
  }
  // In as_int, NaN fails with not_a_number and infinity with out_of_range; both abandon.
  EXPECT_THROW(int_or_abandon(Value(kNaN), "open_time"), AbandonRequest);
  EXPECT_THROW(int_or_abandon(Value(kInf), "ttl_sec"), AbandonRequest);
  // "2.5" is bad text for a whole number.
  EXPECT_THROW(int_or_abandon("2.5", "limit"), AbandonRequest);
  // Text that is no numeral and a kind that holds no number both abandon.
  EXPECT_THROW(float_or_abandon(Value("x"), "lots"), AbandonRequest);
  EXPECT_THROW(float_or_abandon(Value(Object{}), "lots"), AbandonRequest);
}

TEST(CoerceTest, ErrorNames) {
  // Each enumerator maps to its own name; these names appear in the abandon messages.
  EXPECT_STREQ(to_string(CoerceError::none), "none");
  EXPECT_STREQ(to_string(CoerceError::wrong_kind), "wrong_kind");
  EXPECT_STREQ(to_string(CoerceError::bad_text), "bad_text");
  EXPECT_STREQ(to_string(CoerceError::not_a_number), "not_a_number");
  EXPECT_STREQ(to_string(CoerceError::out_of_range), "out_of_range");
}

}  // namespace
}  // namespace ostrel::store
