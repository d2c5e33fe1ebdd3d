#include "base/text/words.hpp"

#include <gtest/gtest.h>

namespace nyx::text {
namespace {

TEST(WordsTest, SplitsOnUnicodeWhiteSpaceOnly) {
  using V = std::vector<std::string_view>;
  // U+3000 and U+00A0 separate; U+200B (zero width space) does not.
  EXPECT_EQ(split_white_space("  a\tb\u3000c\u00a0d\u200be \n"), (V{"a", "b", "c", "d\u200be"}));
  EXPECT_EQ(split_white_space(""), V{});
  EXPECT_EQ(split_white_space(" \r\n "), V{});
  EXPECT_EQ(count_words("one  two\u2028three"), 3u);
  EXPECT_EQ(count_words("   "), 0u);
}

}  // namespace
}  // namespace nyx::text
