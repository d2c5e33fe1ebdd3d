/*
 * Checks Unicode case mapping for whole strings, for single characters and under a Turkish default
 * locale. The string and character tables share many inputs, so their differing results show where
 * context matters. Expected strings are written as UTF-8 bytes, which keeps them independent of
 * the source encoding.
 */
#include "base/text/case_mapping.hpp"

#include <gtest/gtest.h>

#include <unicode/uloc.h>

#include <string>
#include <vector>

namespace nyx::text {
namespace {

TEST(CaseMapping, StringWiseFullMappings) {
  struct Case {
    const char* name;
    std::string in, lower, upper;
  };
  // Literals such as "stra\xC3\x9F" "e" are split because a hex escape takes in every hex digit
  // after it, and e is one. The row outside the BMP exercises surrogate pairs: U+10400 less
  // 0x10000 is 0x400, giving D801 DC00. In the invalid row, the byte FF comes out as U+FFFD, which
  // is EF BF BD.
  const std::vector<Case> cases = {
      {"ascii", "Hello World 42", "hello world 42", "HELLO WORLD 42"},
      {"sharp s",
       "stra\xC3\x9F"
       "e",
       "stra\xC3\x9F"
       "e",
       "STRASSE"},
      {"umlauts", "\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC", "\xC3\x84\xC3\x96\xC3\x9C"},
      {"capital I with dot", "\xC4\xB0", "i\xCC\x87", "\xC4\xB0"},
      {"final sigma", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",
       "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"},
      {"sigma alone", "\xCE\xA3", "\xCF\x83", "\xCE\xA3"},
      {"sigma starting a word", "\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1", "\xCE\xA3\xCE\x91"},
      {"final sigma per word", "\xCE\x91\xCE\xA3 \xCE\x92\xCE\xA3.", "\xCE\xB1\xCF\x82 \xCE\xB2\xCF\x82.",
       "\xCE\x91\xCE\xA3 \xCE\x92\xCE\xA3."},
      {"ligature fi", "\xEF\xAC\x81", "\xEF\xAC\x81", "FI"},
      {"n preceded by apostrophe", "\xC5\x89", "\xC5\x89", "\xCA\xBCN"},
      {"kelvin sign", "\xE2\x84\xAA", "k", "\xE2\x84\xAA"},
      {"title-case DZ", "\xC7\x85", "\xC7\x86", "\xC7\x84"},
      {"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8", "\xD0\xBF\xD1\x80\xD0\xB8", "\xD0\x9F\xD0\xA0\xD0\x98"},
      {"outside the BMP", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},  // Deseret
      {"caseless", "\xE4\xB8\xAD 1", "\xE4\xB8\xAD 1", "\xE4\xB8\xAD 1"},
      {"invalid bytes", "A\xFF", "a\xEF\xBF\xBD", "A\xEF\xBF\xBD"},
      {"empty", "", "", ""},
  };
  // Both directions run on the original input, not on each other's output, since mappings such as
  // sharp s to SS cannot be reversed.
  for (const auto& c : cases) {
    EXPECT_EQ(to_lowercase(c.in), c.lower) << c.name;
    EXPECT_EQ(to_uppercase(c.in), c.upper) << c.name;
  }
}

TEST(CaseMapping, PerCharacterMappingsHaveNoContext) {
  struct Case {
    char32_t c;
    std::u32string lower, upper;
  };
  // Results are strings because one character can become several: U+0390 upper-cases to three.
  const std::vector<Case> cases = {
      {U'A', U"a", U"A"},
      {U'\u03A3', U"\u03C3", U"\u03A3"},  // no final form without context
      {U'\u00DF', U"\u00DF", U"SS"},
      {U'\u0130', U"i\u0307", U"\u0130"},
      {U'\uFB03', U"\uFB03", U"FFI"},
      {U'\u0390', U"\u0390", U"\u0399\u0308\u0301"},
      {U'\u01C5', U"\u01C6", U"\u01C4"},
      {U'\u4E2D', U"\u4E2D", U"\u4E2D"},
  };
  for (const auto& c : cases) {
    // A failure prints the code point in hex.
    EXPECT_EQ(char_to_lowercase(c.c), c.lower) << std::hex << static_cast<uint32_t>(c.c);
    EXPECT_EQ(char_to_uppercase(c.c), c.upper) << std::hex << static_cast<uint32_t>(c.c);
  }
}

// Mapping must not follow the process default locale (Turkish dotless i).
TEST(CaseMapping, IgnoresTheDefaultLocale) {
  // Copied into a string so the name outlasts the change of default.
  const std::string saved = uloc_getDefault();
  UErrorCode status = U_ZERO_ERROR;
  uloc_setDefault("tr_TR", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  // The accented letter matters: all-ASCII text is mapped without calling ICU, so "i" alone would
  // not test the locale.
  const std::string upper = to_uppercase("i\xC3\xA9");
  const std::string lower = to_lowercase("I\xC3\x89");
  const std::u32string lower_char = char_to_lowercase(U'\u0130');
  // Restored before the expectations, so later tests see the original default even if one fails.
  uloc_setDefault(saved.c_str(), &status);
  EXPECT_EQ(upper, "I\xC3\x89");
  EXPECT_EQ(lower, "i\xC3\xA9");
  EXPECT_EQ(lower_char, U"i\u0307");
}

}  // namespace
}  // namespace nyx::text
