/*
 * Runs the three classifiers over one table of code points, ASCII and beyond, each row giving the
 * expected alphabetic and numeric answers and a name to print on failure.
 */
#include "base/text/char_properties.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace nyx::text {
namespace {

TEST(CharProperties, AlphabeticNumericAndAlphanumeric) {
  struct Case {
    char32_t c;
    const char* name;
    bool alphabetic;
    bool numeric;
  };
  // The two properties are independent, so rows cover all four combinations: U+216B has both and
  // the em dash neither. Marks differ among themselves too: the vowel sign U+093F is alphabetic,
  // the accent U+0301 is not.
  const std::vector<Case> cases = {
      {U'a', "ASCII letter", true, false},
      {U'Z', "ASCII capital", true, false},
      {U'7', "ASCII digit", false, true},
      {U'_', "underscore", false, false},
      {U' ', "space", false, false},
      {U'\u00E9', "e acute", true, false},
      {U'\u00AA', "feminine ordinal (Lo)", true, false},
      {U'\u4E2D', "CJK ideograph", true, false},
      {U'\u3042', "hiragana", true, false},
      {U'\u0628', "Arabic letter", true, false},
      {U'\u0663', "Arabic-Indic digit three (Nd)", false, true},
      {U'\u06F5', "extended Arabic-Indic digit five (Nd)", false, true},
      {U'\uFF10', "fullwidth zero (Nd)", false, true},
      {U'\u216B', "Roman numeral twelve (Nl)", true, true},
      {U'\u00B2', "superscript two (No)", false, true},
      {U'\u00BD', "vulgar fraction one half (No)", false, true},
      {U'\u0301', "combining acute accent (Mn)", false, false},
      {U'\u093F', "Devanagari vowel sign I (Other_Alphabetic)", true, false},
      {U'\u0915', "Devanagari KA", true, false},
      {U'\U0001F600', "emoji", false, false},
      {U'\u2014', "em dash", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_alphabetic(c.c), c.alphabetic) << c.name;
    EXPECT_EQ(is_numeric(c.c), c.numeric) << c.name;
    // The expectation is derived from the other two columns, which ties the combined function to
    // its parts.
    EXPECT_EQ(is_alphanumeric(c.c), c.alphabetic || c.numeric) << c.name;
  }
}

}  // namespace
}  // namespace nyx::text
