/*
 * Tests trimming and collapsing on Unicode white space, look-alikes without that property, and
 * invalid UTF-8. One test also compares is_white_space with ICU over all code points.
 */
#include "base/text/trim.hpp"

#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include <string>
#include <vector>

#include "base/text/char_properties.hpp"

namespace nyx::text {
namespace {

#define IDEO_SPACE "\xE3\x80\x80"  // U+3000, White_Space
#define NBSP "\xC2\xA0"            // U+00A0, White_Space
#define NEL "\xC2\x85"             // U+0085, White_Space
#define LSEP "\xE2\x80\xA8"        // U+2028, White_Space
#define ZWSP "\xE2\x80\x8B"        // U+200B, not White_Space
#define BOM "\xEF\xBB\xBF"         // U+FEFF, not White_Space

// Each row holds an input and what is expected from trimming its start, its end and both. Trimming
// stops at the first character outside the set, so the space after a leading U+FEFF stays.
TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, start, end, both;
  };
  const std::vector<Case> cases = {
      {"", "", "", ""},
      {" \t\r\n\v\f", "", "", ""},
      {"  a b  ", "a b  ", "  a b", "a b"},
      {IDEO_SPACE "x" IDEO_SPACE, "x" IDEO_SPACE, IDEO_SPACE "x", "x"},
      {NBSP NEL "x" LSEP NBSP, "x" LSEP NBSP, NBSP NEL "x", "x"},
      {ZWSP "x" ZWSP, ZWSP "x" ZWSP, ZWSP "x" ZWSP, ZWSP "x" ZWSP},
      {BOM " x", BOM " x", BOM " x", BOM " x"},
      {" " ZWSP " ", ZWSP " ", " " ZWSP, ZWSP},
      // Invalid bytes are not white space; a truncated U+3000 is not either.
      {" \xFF ", "\xFF ", " \xFF", "\xFF"},
      {"x \xE3\x80", "x \xE3\x80", "x \xE3\x80", "x \xE3\x80"},
      {"\x80" NBSP, "\x80" NBSP, "\x80", "\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_start(c.in), c.start) << c.in;
    EXPECT_EQ(trim_end(c.in), c.end) << c.in;
    EXPECT_EQ(trim(c.in), c.both) << c.in;
  }
}

TEST(Trim, AnySetOfCharacters) {
  // A lambda without captures converts to the plain function pointer that CharPredicate is.
  const CharPredicate wave_or_bang = [](char32_t c) { return c == U'!' || c == U'\U0001F44B'; };
  EXPECT_EQ(trim_matches("!\xF0\x9F\x91\x8Bhi!\xF0\x9F\x91\x8B", wave_or_bang), "hi");
  EXPECT_EQ(trim_end_matches("hi\x9F\x91\x8B", wave_or_bang), "hi\x9F\x91\x8B");  // a cut-off wave
  EXPECT_EQ(trim_start_matches("!!", wave_or_bang), "");
}

TEST(Trim, CollapseWhiteSpace) {
  EXPECT_EQ(collapse_white_space(""), "");
  EXPECT_EQ(collapse_white_space(" \t\n"), "");
  EXPECT_EQ(collapse_white_space("  a \t b\n"), "a b");
  // Two different white-space characters in a row give one space, while U+200B stays as part of
  // the second word.
  EXPECT_EQ(collapse_white_space("x" IDEO_SPACE NBSP "y" ZWSP "z"), "x y" ZWSP "z");
}

TEST(Trim, BlanksAreSpacesAndTabsOnly) {
  EXPECT_EQ(trim_blanks(" \t text/plain \t"), "text/plain");
  // Line breaks and U+00A0 are white space to trim but not to trim_blanks, so this input and the
  // next come back whole.
  EXPECT_EQ(trim_blanks("\r\nx\n"), "\r\nx\n");
  EXPECT_EQ(trim_blanks(NBSP "x" NBSP), NBSP "x" NBSP);
  EXPECT_EQ(trim_blanks(" \t "), "");
}

TEST(Trim, WhiteSpaceTableMatchesTheUnicodeProperty) {
  int count = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const bool icu = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
    // ASSERT ends the test at the first mismatch, so a wrong table does not print a failure for
    // each of many code points.
    ASSERT_EQ(is_white_space(c), icu) << std::hex << static_cast<uint32_t>(c);
    count += icu;
  }
  // Pins the size of the set as well, so a change of the property in ICU's data shows up here even
  // if both sides follow it.
  EXPECT_EQ(count, 25);
}

}  // namespace
}  // namespace nyx::text
