/*
 * Table-driven tests for number comparison, divisibility, integrality and counts, and for JSON
 * equality with its hash. Most inputs are parsed from text, so the parser picks the signed,
 * unsigned or floating representation just as it does for real documents.
 */
#include "jsonschema/number.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "jsonschema/value_equality.hpp"

namespace nyx::jsonschema {
namespace {

using nlohmann::json;

TEST(Numbers, CompareExactlyAcrossRepresentations) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"1", "1.0", 0},
      {"-1", "18446744073709551615", -1},
      {"18446744073709551615", "1.8446744073709552e19", -1},  // 2^64 - 1 < 2^64
      {"9007199254740993", "9007199254740992.0", 1},          // a double cannot hold 2^53 + 1
      {"-9223372036854775808", "-9.223372036854775808e18", 0},
      {"2", "2.5", -1},
      {"-2", "-2.5", 1},
      {"3.25", "3.5", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    json a = json::parse(c.a);
    json b = json::parse(c.b);
    EXPECT_EQ(compare_numbers(a, b), c.expected);
    // The swapped call must give the opposite sign, which also runs the branches that exchange
    // their operands.
    EXPECT_EQ(compare_numbers(b, a), -c.expected);
  }
  // Values built in code may hold infinities.
  json infinity(std::numeric_limits<double>::infinity());
  // The range tests settle infinities before any cast to an integer.
  EXPECT_EQ(compare_numbers(infinity, json(UINT64_MAX)), 1);
  EXPECT_EQ(compare_numbers(json(INT64_MIN), json(-std::numeric_limits<double>::infinity())), 1);
}

// The exponents are chosen to reach both branches. 1 over 1e-30 scales by 10^30 modulo 1, which is
// 0, so it is a multiple; 1e-30 over 1 has an exponent gap of 30, above the limit of 19, and is
// refused at once.
TEST(Numbers, MultipleOfUsesDecimalValues) {
  struct Case {
    const char* value;
    const char* divisor;
    bool expected;
  };
  const Case cases[] = {
      {"0.0075", "0.0001", true},
      {"0.00751", "0.0001", false},
      {"4.5", "1.5", true},
      {"35", "1.5", false},
      {"1e308", "0.5", true},
      {"1e308", "0.123456789", false},
      {"12391239123", "1e-8", true},
      {"0", "7", true},
      {"-21", "7", true},
      {"1", "1e-30", true},
      {"1e-30", "1", false},
      {"18446744073709551615", "5", true},
      {"19.99", "0.01", true},
      {"0.3", "0.1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " / " + c.divisor);
    EXPECT_EQ(is_multiple_of(json::parse(c.value), json::parse(c.divisor)), c.expected);
  }
}

TEST(Numbers, IntegralAndCounts) {
  EXPECT_TRUE(is_integral(json::parse("1.0")));
  EXPECT_TRUE(is_integral(json::parse("1e300")));
  EXPECT_FALSE(is_integral(json::parse("1.5")));
  std::uint64_t n = 0;
  EXPECT_TRUE(to_count(json::parse("2.0"), n));
  EXPECT_EQ(n, 2u);
  // 1e30 is integral but above 2^64, so it is accepted and clamped.
  EXPECT_TRUE(to_count(json::parse("1e30"), n));
  EXPECT_EQ(n, UINT64_MAX);
  EXPECT_FALSE(to_count(json::parse("-1"), n));
  EXPECT_FALSE(to_count(json::parse("0.5"), n));
}

TEST(ValueEquality, NumbersByValueEverythingElseByStructure) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"1", "1.0", true},
      {"[1,{\"a\":2.0}]", "[1.0,{\"a\":2}]", true},
      {"{\"a\":1,\"b\":2}", "{\"b\":2,\"a\":1}", true},
      {"{\"a\":1}", "{\"a\":1,\"b\":null}", false},
      {"[1,2]", "[2,1]", false},
      {"false", "0", false},
      {"null", "[]", false},
      {"\"1\"", "1", false},
      {"9007199254740993", "9007199254740992.0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    json a = json::parse(c.a);
    json b = json::parse(c.b);
    EXPECT_EQ(json_equal_ignoring_number_kind(a, b), c.equal);
    // Equal values must hash alike, so 1 and 1.0 need the same hash. Unequal values may collide,
    // so nothing is asked of them.
    if (c.equal) {
      EXPECT_EQ(json_hash(a), json_hash(b));
    }
  }
}

}  // namespace
}  // namespace nyx::jsonschema
