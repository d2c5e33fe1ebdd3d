/*
 * Tests decoding, validation, iteration, counting, cutting and encoding of UTF-8. Tables and
 * single cases cover the edges, and one loop sends every scalar value through encode_utf8 and back
 * through decode_char. Invalid bytes go through several functions, which must agree that one
 * invalid subpart counts as one character.
 */
#include "base/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nyx::text {
namespace {

// Cut-off and broken characters both decode to U+FFFD, and the length can be the same;
// `incomplete` tells them apart. F0 9F 98 alone may still be completed, but followed by "A" it
// cannot.
TEST(Utf8, DecodeCharReportsLengthValidityAndIncompleteness) {
  struct Case {
    std::string bytes;
    char32_t value;
    int length;
    bool valid;
    bool incomplete;
  };
  const std::vector<Case> cases = {
      {"A", U'A', 1, true, false},
      {"\xC3\xA9", U'\u00E9', 2, true, false},
      {"\xE2\x82\xAC", U'\u20AC', 3, true, false},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true, false},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true, false},
      {"\xC3", kReplacementChar, 1, false, true},
      {"\xF0\x9F\x98", kReplacementChar, 3, false, true},
      {"\xF0\x9F\x98"
       "A",
       kReplacementChar, 3, false, false},
      {"\xE0\x9F\x80", kReplacementChar, 1, false, false},  // overlong: second byte out of range
      {"\xED\xA0\x80", kReplacementChar, 1, false, false},  // surrogate
      {"\x80", kReplacementChar, 1, false, false},
  };
  for (const auto& c : cases) {
    const DecodedChar d = decode_char(c.bytes, 0);
    EXPECT_EQ(d.value, c.value) << c.bytes;
    EXPECT_EQ(d.length, c.length) << c.bytes;
    EXPECT_EQ(d.valid, c.valid) << c.bytes;
    EXPECT_EQ(d.incomplete, c.incomplete) << c.bytes;
  }
}

TEST(Utf8, ValidUpToFindsTheFirstInvalidByte) {
  EXPECT_EQ(utf8_valid_up_to(""), 0u);
  // Sixteen ASCII bytes are two full 8-byte steps of skip_ascii, so the two-byte character comes
  // right after them: 16 + 2 = 18.
  EXPECT_EQ(utf8_valid_up_to("0123456789abcdef\xC3\xA9"), 18u);
  EXPECT_EQ(utf8_valid_up_to("0123456789abcdef\xC3"), 16u);
  EXPECT_EQ(utf8_valid_up_to("ab\xED\xA0\x80"), 2u);
  // The explicit length is needed, since a plain literal would end at the NUL.
  EXPECT_EQ(utf8_valid_up_to(std::string("a\0b", 3)), 3u);  // NUL is a character
  EXPECT_TRUE(is_valid_utf8("\xE4\xB8\xAD\xE6\x96\x87"));
  EXPECT_FALSE(is_valid_utf8("\xE4\xB8"));
}

TEST(Utf8, EveryScalarRoundTripsAndNonScalarsEncodeAsReplacement) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates would come back as U+FFFD and fail the comparison.
    if (!is_scalar_value(c)) continue;
    const std::string s = encode_utf8(c);
    const DecodedChar d = decode_char(s, 0);
    ASSERT_TRUE(d.valid && d.value == c && d.length == s.size()) << std::hex << static_cast<uint32_t>(c);
  }
  // These sizes are checked on both sides of each point where the encoded form grows by a byte.
  EXPECT_EQ(encode_utf8(0x7F).size(), 1u);
  EXPECT_EQ(encode_utf8(0x80).size(), 2u);
  EXPECT_EQ(encode_utf8(0x7FF).size(), 2u);
  EXPECT_EQ(encode_utf8(0x800).size(), 3u);
  EXPECT_EQ(encode_utf8(0xFFFF).size(), 3u);
  EXPECT_EQ(encode_utf8(0x10000).size(), 4u);
  EXPECT_EQ(encode_utf8(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(encode_utf8(0x110000), "\xEF\xBF\xBD");
}

TEST(Utf8, CharsWalksScalarValuesWithByteOffsets) {
  const std::string s =
      "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF"
      "z";
  std::vector<char32_t> seen;
  std::vector<std::size_t> offsets;
  for (auto it = chars(s).begin(); it != chars(s).end(); ++it) {
    seen.push_back(*it);
    offsets.push_back(it.byte_offset());
  }
  EXPECT_EQ(seen, (std::vector<char32_t>{U'a', U'\u00E9', U'\u20AC', U'\U0001F600', kReplacementChar, U'z'}));
  // The steps are the byte lengths 1, 2, 3 and 4, then 1 for the invalid FF.
  EXPECT_EQ(offsets, (std::vector<std::size_t>{0, 1, 3, 6, 10, 11}));
  EXPECT_EQ(char_count(s), 6u);
  EXPECT_EQ(to_utf32(s), std::u32string(seen.begin(), seen.end()));
}

TEST(Utf8, CharCountCountsScalarsNotBytes) {
  EXPECT_EQ(char_count(""), 0u);
  // 27 bytes are three 8-byte steps and three single ones, so both loops of skip_ascii run.
  EXPECT_EQ(char_count("hello, world and more ascii"), 27u);
  EXPECT_EQ(char_count("\xE4\xB8\xAD\xE6\x96\x87"), 2u);
  EXPECT_EQ(char_count("e\xCC\x81"), 2u);     // e + combining acute: two scalars
  EXPECT_EQ(char_count("\xF0\x9F\x98"), 1u);  // one invalid subpart
  // C0 is never a lead byte and AF is a lone continuation byte, so each is an invalid subpart of
  // its own.
  EXPECT_EQ(char_count("\xC0\xAF"), 2u);
}

TEST(Utf8, ToUtf8ReplacesNonScalars) {
  EXPECT_EQ(to_utf8(U"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
  const char32_t bad[] = {U'a', 0xDC00, 0x110000};
  EXPECT_EQ(to_utf8(std::u32string_view(bad, 3)), "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

// The limit counts characters, not bytes, so two characters of the "h\xc3\xa9llo" row take three
// bytes. A limit beyond the end gives the whole text.
TEST(Utf8, FirstCharsCutsAtACharacterCount) {
  struct Case {
    std::string_view text;
    std::size_t max_chars;
    std::string_view prefix;
  };
  const Case cases[] = {
      {"", 3, ""},
      {"ab", 5, "ab"},
      {"h\xc3\xa9llo", 2, "h\xc3\xa9"},
      {"\xe6\x97\xa5\xe6\x9c\xac", 0, ""},
      {"\xe6\x97\xa5\xe6\x9c\xac", 1, "\xe6\x97\xa5"},
      {"a\xff b", 2, "a\xff"},        // an invalid byte is one character
      {"a\xe6\x97", 2, "a\xe6\x97"},  // so is a cut-off character at the end
  };
  for (const auto& c : cases) EXPECT_EQ(first_chars(c.text, c.max_chars), c.prefix) << c.text;
}

}  // namespace

}  // namespace nyx::text
