/*
 * Checks narrowing at and beyond the float limits, for NaN and for a value that fits.
 */
#include "base/numeric/narrow_float.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace nyx::numeric {
namespace {

TEST(NarrowToFloat, OutOfRangeGivesInfinitiesAndNanStays) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(narrow_to_float(1e300), inf);
  EXPECT_EQ(narrow_to_float(-1e300), -inf);
  EXPECT_EQ(narrow_to_float(std::numeric_limits<double>::infinity()), inf);
  EXPECT_TRUE(std::isnan(narrow_to_float(std::nan(""))));
  // 0.25 is a power of two, so it narrows without rounding.
  EXPECT_EQ(narrow_to_float(0.25), 0.25f);
  // The range check is strict, so the largest float itself still goes through the cast.
  EXPECT_EQ(narrow_to_float(static_cast<double>(std::numeric_limits<float>::max())),
            std::numeric_limits<float>::max());
}

}  // namespace
}  // namespace nyx::numeric
