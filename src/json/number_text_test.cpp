/*
 * Checks each real form against fixed text and checks that it parses back to the identical double,
 * sign included, so the writer and parse_real are tested together. The parse cases cover optional
 * parts, overflow, underflow, saturating exponents and rejected shapes.
 */
#include "json/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace ostrel::json {
namespace {

TEST(NumberTextTest, WholeNumbers) {
  EXPECT_EQ(whole_text(0), "0");
  EXPECT_EQ(whole_text(77), "77");
  EXPECT_EQ(whole_text(-5), "-5");
  EXPECT_EQ(whole_text(std::numeric_limits<int64_t>::max()), "9223372036854775807");
  EXPECT_EQ(whole_text(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
}

// A double paired with the exact text real_text must produce for it.
struct RealCase {
  double value;
  const char* text;
};

TEST(NumberTextTest, RealForms) {
  const RealCase cases[] = {
      // Positional: exponent of the first significant digit in -4..15.
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {5.0, "5.0"},
      {77.0, "77.0"},
      {100.0, "100.0"},
      {-2.5, "-2.5"},
      {0.5, "0.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0001, "0.0001"},            // E = -4
      {0.00012345, "0.00012345"},    // E = -4
      {1e15, "1000000000000000.0"},  // E = 15
      {1234567890123456.0, "1234567890123456.0"},
      {1.5e15, "1500000000000000.0"},
      {123.456, "123.456"},
      {9999999999999998.0, "9999999999999998.0"},  // E = 15, sixteen digits
      // Exponent form.
      {1e16, "1e+16"},  // E = 16
      {1.5e16, "1.5e+16"},
      {0.00001, "1e-05"},  // E = -5
      {0.000099, "9.9e-05"},
      {2.5e-7, "2.5e-07"},
      {-2.5e-7, "-2.5e-07"},
      {1e100, "1e+100"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-1.7976931348623157e308, "-1.7976931348623157e+308"},
      {5e-324, "5e-324"},                                    // smallest subnormal
      {2.2250738585072014e-308, "2.2250738585072014e-308"},  // smallest normal
      {1e-310, "1e-310"},                                    // subnormal
      {123456789012345678.0, "1.2345678901234568e+17"},
  };
  for (const RealCase& c : cases) {
    EXPECT_EQ(real_text(c.value), c.text) << c.text;
    // And the text reads back as the same double.
    double back = 1.0;
    ASSERT_TRUE(parse_real(c.text, back)) << c.text;
    EXPECT_EQ(back, c.value) << c.text;
    // -0.0 compares equal to 0.0, so the sign needs its own check.
    EXPECT_EQ(std::signbit(back), std::signbit(c.value)) << c.text;
  }
}

TEST(NumberTextTest, AppendForms) {
  std::string out = "x";
  append_whole_text(out, -12);
  append_real_text(out, 1e16);
  // The appending forms add no separators: "x", then "-12", then "1e+16".
  EXPECT_EQ(out, "x-121e+16");
}

TEST(NumberTextTest, ParseReal) {
  double d = 0;
  EXPECT_TRUE(parse_real("1", d));
  EXPECT_EQ(d, 1.0);
  EXPECT_TRUE(parse_real("+1.5", d));
  EXPECT_EQ(d, 1.5);
  // Either side of the point may lack digits, as long as one side has some.
  EXPECT_TRUE(parse_real("5.", d));
  EXPECT_EQ(d, 5.0);
  EXPECT_TRUE(parse_real(".5", d));
  EXPECT_EQ(d, 0.5);
  EXPECT_TRUE(parse_real("1.e5", d));
  EXPECT_EQ(d, 1e5);
  EXPECT_TRUE(parse_real("-0", d));
  EXPECT_EQ(d, 0.0);
  EXPECT_TRUE(std::signbit(d));
  EXPECT_TRUE(parse_real("1E+2", d));
  EXPECT_EQ(d, 100.0);

  // Beyond the range: infinities; below it: signed zeros.
  EXPECT_TRUE(parse_real("1e400", d));
  EXPECT_EQ(d, std::numeric_limits<double>::infinity());
  EXPECT_TRUE(parse_real("-1e400", d));
  EXPECT_EQ(d, -std::numeric_limits<double>::infinity());
  // Above the largest double, so the result is infinity.
  EXPECT_TRUE(parse_real("1.7976931348623159e308", d));
  EXPECT_EQ(d, std::numeric_limits<double>::infinity());
  // A leading digit at 10^-7 plus an exponent of -400 is far below the range, so the result is
  // 0.0.
  EXPECT_TRUE(parse_real("0.0000001e-400", d));
  EXPECT_EQ(d, 0.0);
  EXPECT_TRUE(parse_real("-1e-400", d));
  EXPECT_EQ(d, 0.0);
  EXPECT_TRUE(std::signbit(d));
  // The exponent alone looks out of range, but the mantissa brings the value down to 1e307.
  EXPECT_TRUE(parse_real("0.001e310", d));  // 1e307: in range
  EXPECT_EQ(d, 1e307);
  EXPECT_TRUE(parse_real("100000e-330", d));  // 1e-325: rounds to zero
  EXPECT_EQ(d, 0.0);
  // Twenty-digit exponents saturate instead of overflowing, and a zero mantissa still gives zero.
  EXPECT_TRUE(parse_real("0e99999999999999999999", d));
  EXPECT_EQ(d, 0.0);
  EXPECT_TRUE(parse_real("1e-99999999999999999999", d));
  EXPECT_EQ(d, 0.0);
  // Below the smallest subnormal but nearer to it than to zero, so it rounds up to it.
  EXPECT_TRUE(parse_real("4e-324", d));
  EXPECT_EQ(d, 5e-324);

  // Each is rejected: no mantissa digit, missing exponent digits, a second point, hex or named
  // values, white space, a separator, or doubled signs.
  for (const char* bad : {"", ".", "-", "+", "e5", ".e5", "1e", "1e+", "1.5.2", "0x10", "inf",
                          "nan", "Infinity", "1 ", " 1", "1_0", "--1", "+-1", "1e5.0"}) {
    EXPECT_FALSE(parse_real(bad, d)) << bad;
  }
}

}  // namespace
}  // namespace ostrel::json
