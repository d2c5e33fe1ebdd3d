/*
 * Checks the boundary helpers at each byte position of one text that mixes 1-, 2-, 3- and 4-byte
 * characters, against tables indexed by position, then past the end and on an empty text.
 */
#include "base/text/char_boundary.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/text/utf8.hpp"

namespace nyx::text {
namespace {

// "a" (1 byte) "é" (2) "€" (3) "😀" (4): boundaries at 0, 1, 3, 6, 10.
const std::string kMixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";

TEST(CharBoundary, TruncateDropsAStraddlingCharacterWhole) {
  // Indexed by the byte limit. At 5 the euro sign, bytes 3 to 5, still lacks its last byte, so the
  // cut falls back to 3; limits 11 and 12 exceed the text and keep all 10 bytes.
  const std::size_t expected[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 10, 10};
  for (std::size_t limit = 0; limit < std::size(expected); ++limit) {
    const std::string_view cut = truncate_to_bytes(kMixed, limit);
    EXPECT_EQ(cut.size(), expected[limit]) << "limit " << limit;
    EXPECT_TRUE(is_valid_utf8(cut)) << "limit " << limit;
  }
  // "a" then two 2-byte characters with a 4-byte limit keeps 3 bytes.
  EXPECT_EQ(truncate_to_bytes("a\xC3\xA9\xC3\xA9", 4), "a\xC3\xA9");
}

TEST(CharBoundary, FloorMovesDownAndCeilMovesUp) {
  const std::size_t floors[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10};
  const std::size_t ceils[] = {0, 1, 3, 3, 6, 6, 6, 10, 10, 10, 10};
  for (std::size_t i = 0; i <= kMixed.size(); ++i) {
    EXPECT_EQ(floor_char_boundary(kMixed, i), floors[i]) << i;
    EXPECT_EQ(ceil_char_boundary(kMixed, i), ceils[i]) << i;
    // Rounding down leaves a position alone exactly when it is a boundary.
    EXPECT_EQ(is_char_boundary(kMixed, i), floors[i] == i) << i;
  }
  EXPECT_EQ(floor_char_boundary(kMixed, 99), kMixed.size());
  EXPECT_EQ(ceil_char_boundary(kMixed, 99), kMixed.size());
  EXPECT_FALSE(is_char_boundary(kMixed, 99));
  EXPECT_EQ(truncate_to_bytes("", 5), "");
}

}  // namespace
}  // namespace nyx::text
