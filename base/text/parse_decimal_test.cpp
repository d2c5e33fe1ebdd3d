/*
 * Checks the accepted forms up to the largest 64-bit value, then strings that must give nothing.
 */
#include "base/text/parse_decimal.hpp"

#include <gtest/gtest.h>

namespace nyx::text {
namespace {

TEST(ParseDecimalU64, DigitsWithOptionalPlusOnly) {
  EXPECT_EQ(parse_decimal_u64("0"), 0u);
  EXPECT_EQ(parse_decimal_u64("+4096"), 4096u);
  EXPECT_EQ(parse_decimal_u64("18446744073709551615"), UINT64_MAX);
  // 18446744073709551616 is UINT64_MAX + 1, so it fails by overflow alone.
  for (std::string_view bad :
       {"", "+", "-1", " 4096", "4096 ", "4k", "++1", "+-1", "1_000", "18446744073709551616", "0x10"}) {
    EXPECT_EQ(parse_decimal_u64(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace nyx::text
