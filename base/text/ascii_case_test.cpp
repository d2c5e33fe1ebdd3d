#include "base/text/ascii_case.hpp"

#include <gtest/gtest.h>

namespace nyx::text {
namespace {

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lowercase("Content-TYPE: UTF-8 @[`{"), "content-type: utf-8 @[`{");
  // "İ" and "É" stay as they are: their bytes are not ASCII letters.
  EXPECT_EQ(ascii_lowercase("\xC4\xB0\xC3\x89X"), "\xC4\xB0\xC3\x89x");
  EXPECT_EQ(ascii_lower(U'Q'), U'q');
  EXPECT_EQ(ascii_lower(U'\u0130'), U'\u0130');
  EXPECT_EQ(ascii_upper('z'), 'Z');
  EXPECT_EQ(ascii_upper('{'), '{');
}

TEST(AsciiCase, ComparesIgnoringAsciiCase) {
  EXPECT_TRUE(equals_ignoring_ascii_case("Authorization", "aUTHORIZATION"));
  EXPECT_TRUE(equals_ignoring_ascii_case("", ""));
  EXPECT_FALSE(equals_ignoring_ascii_case("auth", "authorization"));
  EXPECT_FALSE(equals_ignoring_ascii_case("@", "`"));  // 0x40 and 0x60 differ by the case bit only
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));
}

}  // namespace
}  // namespace nyx::text
