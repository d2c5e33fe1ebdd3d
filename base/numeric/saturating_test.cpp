/*
 * Checks the saturating operations on both sides of each limit, and that negative signed counts
 * become zero.
 */
#include "base/numeric/saturating.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace nyx::numeric {
namespace {

TEST(SaturatingTest, StopsAtTheEnds) {
  constexpr auto max = std::numeric_limits<std::size_t>::max();
  EXPECT_EQ(saturating_add<std::size_t>(max, 1), max);
  // Reaches the maximum exactly, without saturating.
  EXPECT_EQ(saturating_add<std::size_t>(max - 1, 1), max);
  EXPECT_EQ(saturating_add<std::size_t>(2, 3), 5u);
  EXPECT_EQ(saturating_sub<std::size_t>(2, 3), 0u);
  EXPECT_EQ(saturating_sub<std::size_t>(3, 2), 1u);
  // max / 4 + 1 is the smallest factor that overflows when multiplied by 4; max / 4 below still
  // fits.
  EXPECT_EQ(saturating_mul<std::size_t>(4, max / 4 + 1), max);
  EXPECT_EQ(saturating_mul<std::size_t>(4, max / 4), max / 4 * 4);
  EXPECT_EQ(saturating_mul<std::size_t>(0, max), 0u);
  // 65536 * 65536 is 2^32, one more than the type holds, and would wrap to 0.
  EXPECT_EQ(saturating_mul<std::uint32_t>(65536, 65536), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(non_negative(-5), 0u);
  EXPECT_EQ(non_negative(std::numeric_limits<std::int64_t>::min()), 0u);
  EXPECT_EQ(non_negative(7), 7u);
}

}  // namespace
}  // namespace nyx::numeric
