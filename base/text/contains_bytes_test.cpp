#include "base/text/contains_bytes.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace nyx::text {
namespace {

using namespace std::string_literals;

TEST(ContainsBytes, EdgeCases) {
  EXPECT_TRUE(contains_bytes("", ""));
  EXPECT_TRUE(contains_bytes("abc", ""));
  EXPECT_FALSE(contains_bytes("", "a"));
  EXPECT_FALSE(contains_bytes("ab", "abc"));
  EXPECT_TRUE(contains_bytes("abc", "abc"));
  EXPECT_TRUE(contains_bytes("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxab", "ab"));    // in the last places
  EXPECT_TRUE(contains_bytes("abxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "ab"));    // in the first
  EXPECT_FALSE(contains_bytes("axxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxb", "ab"));  // ends apart
  EXPECT_TRUE(contains_bytes("a\0b\0c"s, "b\0c"s));
  EXPECT_TRUE(contains_bytes("\xff\x80\xff\x81"s, "\xff\x81"s));
  EXPECT_FALSE(contains_bytes("deploy deplo eploy", "deploy "s + "x"));
}

// Against std::string_view::find on random texts of a small alphabet, so that
// near misses (first and last bytes matching, the middle not) are common, at
// every length around the sixteen-place blocks.
TEST(ContainsBytes, AgreesWithFindOnRandomTexts) {
  std::mt19937 rng(20270114);
  int found = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::size_t size = rng() % 80;
    const char alphabet = static_cast<char>('a' + 1 + rng() % 3);
    std::string haystack(size, 'a');
    for (char& c : haystack) c = static_cast<char>('a' + rng() % (alphabet - 'a' + 1));
    std::string needle(1 + rng() % 8, 'a');
    for (char& c : needle) c = static_cast<char>('a' + rng() % (alphabet - 'a' + 1));
    // Often a needle that is surely there, cut from the haystack.
    if (size > 0 && rng() % 3 == 0) {
      const std::size_t at = rng() % size;
      needle = haystack.substr(at, 1 + rng() % 8);
    }
    const bool expected = std::string_view(haystack).find(needle) != std::string_view::npos;
    found += expected;
    ASSERT_EQ(contains_bytes(haystack, needle), expected) << haystack << " / " << needle;
  }
  EXPECT_GT(found, 5000);
  EXPECT_LT(found, 15000);
}

}  // namespace
}  // namespace nyx::text
