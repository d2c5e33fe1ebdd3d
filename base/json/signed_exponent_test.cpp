/*
 * Checks the signed-exponent layout for single doubles and for a whole nested value.
 */
#include "base/json/signed_exponent.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "base/json/number_format.hpp"
#include "base/json/parser.hpp"

namespace nyx::json {
namespace {

TEST(SignedExponentFormat, PositiveExponentsCarryTheirSign) {
  struct Case {
    double value;
    const char* text;
  };
  // The rows straddle the switches between plain and exponent form: 1e15 is written out while 1e16
  // is not, and 0.00001 stays plain while 0.000001 does not. Infinity becomes null, and negative
  // zero keeps its sign.
  const Case cases[] = {
      {1.0, "1.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1e21, "1e+21"},
      {-2.5e300, "-2.5e+300"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {12.34, "12.34"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_f64_signed_exponent(c.value), c.text);
    // Only the sign differs from the default layout.
    std::string plain = format_f64(c.value);
    if (const auto e = plain.find('e'); e != std::string::npos && plain[e + 1] != '-')
      plain.insert(e + 1, "+");
    EXPECT_EQ(plain, c.text);
  }
}

TEST(SignedExponentFormat, ValuesAreCompactWithSortedKeys) {
  // "B" sorts before "a" because keys are ordered by byte (0x42 before 0x61), and
  // 18446744073709551615 is too large for a signed 64-bit integer.
  const Value v = parse(R"({"b":[1e16,-1,18446744073709551615,"\u0001é"],"B":{"z":null,"a":true},"a":1.0})");
  EXPECT_EQ(
      to_string_signed_exponent(v),
      "{\"B\":{\"a\":true,\"z\":null},\"a\":1.0,\"b\":[1e+16,-1,18446744073709551615,\"\\u0001\xC3\xA9\"]}");
}

}  // namespace
}  // namespace nyx::json
