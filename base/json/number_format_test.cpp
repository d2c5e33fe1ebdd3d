/*
 * Checks the text produced for doubles and floats against tables of expected strings, then checks
 * appending to a buffer that already holds text. The tables put values on both sides of each point
 * where the layout changes from plain decimal to exponent form.
 */
#include "base/json/number_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace nyx::json {
namespace {

struct F64Case {
  double value;
  const char* text;
};

TEST(JsonNumberFormat, F64Layout) {
  const double inf = std::numeric_limits<double>::infinity();
  // With kk as the decimal exponent plus one, 1.5e-5 has kk = -4, above the f64 limit of -5, and
  // stays plain; 9.99e-6 has kk = -5 and takes the exponent form.
  const F64Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-1.0, "-1.0"},
      {123.0, "123.0"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      // Whole values switch to the exponent form at 1e16.
      {1e16, "1e16"},
      {-1e16, "-1e16"},
      {1.5e16, "1.5e16"},
      {1e21, "1e21"},
      {12345678901234567890.0, "1.2345678901234567e19"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123.456, "123.456"},
      {-2.5, "-2.5"},
      {1234567.125, "1234567.125"},
      {1234567890123456.7, "1234567890123456.8"},
      {0.000123, "0.000123"},
      // Small values stay plain down to 1e-5.
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {-1e-5, "-0.00001"},
      {9.99e-6, "9.99e-6"},
      {1e-6, "1e-6"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1e300, "1e300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::lowest(), "-1.7976931348623157e308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      // An f32 widened to f64 shows the widened digits.
      {static_cast<double>(0.85f), "0.8500000238418579"},
      {static_cast<double>(0.7f), "0.699999988079071"},
      {std::nan(""), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f64(c.value), c.text) << c.text;
}

struct F32Case {
  float value;
  const char* text;
};

// The shortest digits are found at float width: 0.85f gives "0.85" here, but "0.8500000238418579"
// once widened to double. 1e12f is stored as 999999995904, yet its one shortest digit is padded
// with zeros to "1000000000000.0".
TEST(JsonNumberFormat, F32LayoutUsesItsOwnWidthAndSwitchPoints) {
  const F32Case cases[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {0.85f, "0.85"},
      {0.72f, "0.72"},
      {1.0f / 3.0f, "0.33333334"},
      {16777216.0f, "16777216.0"},
      {1e12f, "1000000000000.0"},
      // Whole values switch at 1e13, small ones below 1e-6.
      {1e13f, "1e13"},
      {1.5e13f, "1.5e13"},
      {1e-6f, "0.000001"},
      {-1e-6f, "-0.000001"},
      {1e-7f, "1e-7"},
      {std::numeric_limits<float>::max(), "3.4028235e38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f32(c.value), c.text) << c.text;
}

// Both writers must extend the string and leave the earlier "[" and "," in place.
TEST(JsonNumberFormat, AppendsToTheBuffer) {
  std::string out = "[";
  append_f64(out, 2.0);
  out += ',';
  append_f32(out, 0.5f);
  EXPECT_EQ(out, "[2.0,0.5");
}

}  // namespace
}  // namespace nyx::json
