/*
 * Checks lossy decoding against one table of byte strings and their expected texts. The table is
 * used twice: decoded whole, and fed to the chunked decoder in two pieces and byte by byte, which
 * must give the same text. A last test follows what the decoder holds back from call to call.
 */
#include "base/text/lossy_decode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/utf8.hpp"

namespace nyx::text {
namespace {

// A macro, not a constant, so that it joins neighbouring string literals: R "A" is one literal.
#define R "\xEF\xBF\xBD"  // U+FFFD

struct LossyCase {
  const char* name;
  std::string bytes;
  std::string text;
};

const std::vector<LossyCase>& lossy_cases() {
  // Some literals are split in two because a hex escape takes all the hex digits after it: "\x98A"
  // would be read as a single escape.
  static const std::vector<LossyCase> cases = {
      {"empty", "", ""},
      {"ascii", "plain text\n", "plain text\n"},
      {"valid multibyte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"valid U+FFFD stays", R, R},
      {"edges of the scalar range", "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF",
       "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"},
      {"lone continuation bytes", "\x80\xBF", R R},
      {"bytes that never start a character",
       "a\xC0\xC1\xF5\xFF"
       "b",
       "a" R R R R "b"},
      {"overlong 2-byte slash", "\xC0\xAF", R R},
      {"overlong 3-byte", "\xE0\x80\xAF", R R R},
      {"overlong 4-byte", "\xF0\x80\x80\xAF", R R R R},
      {"surrogate D800", "\xED\xA0\x80", R R R},
      {"surrogate DFFF", "\xED\xBF\xBF", R R R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R R R R},
      {"five-byte form", "\xF8\x88\x80\x80\x80", R R R R R},
      {"truncated 4-byte at end", "\xF0\x9F\x98", R},
      {"truncated 4-byte before ASCII",
       "\xF0\x9F\x98"
       "A",
       R "A"},
      {"truncated 3-byte then valid", "\xE2\x82\xE2\x82\xAC", R "\xE2\x82\xAC"},
      {"truncated 2-byte at end", "ok\xC3", "ok" R},
      {"Unicode table 3-8", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" R R R "b" R "c" R R "d"},
  };
  return cases;
}

TEST(LossyDecode, OneReplacementPerMaximalInvalidSubpart) {
  for (const auto& c : lossy_cases()) {
    EXPECT_EQ(from_utf8_lossy(c.bytes), c.text) << c.name;
    EXPECT_TRUE(is_valid_utf8(from_utf8_lossy(c.bytes))) << c.name;
  }
}

// Decoding in chunks must give the text of the whole, wherever the cuts fall.
TEST(LossyDecode, ChunkedDecodingMatchesWholeAtEveryCut) {
  for (const auto& c : lossy_cases()) {
    // Both ends are included, so an empty first chunk and an empty second one are tried too.
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      Utf8LossyDecoder d;
      std::string out = d.decode(std::string_view(c.bytes).substr(0, cut));
      out += d.decode(std::string_view(c.bytes).substr(cut));
      out += d.finish();
      EXPECT_EQ(out, c.text) << c.name << " cut at " << cut;
    }
    // One byte at a time, a 4-byte character has to be carried over three calls before it comes
    // out.
    Utf8LossyDecoder bytewise;
    std::string out;
    for (char b : c.bytes) out += bytewise.decode(std::string_view(&b, 1));
    out += bytewise.finish();
    EXPECT_EQ(out, c.text) << c.name << " byte by byte";
  }
}

TEST(LossyDecode, ChunkedDecoderHoldsBackOnlyAnIncompleteCharacter) {
  Utf8LossyDecoder d;
  EXPECT_EQ(d.decode("a\xE2\x82"), "a");
  // An empty chunk settles nothing: the two pending bytes must survive it for the next call to
  // complete the euro sign.
  EXPECT_EQ(d.decode(""), "");
  EXPECT_EQ(d.decode("\xAC"
                     "b"),
            "\xE2\x82\xAC"
            "b");
  EXPECT_EQ(d.decode("\xF0\x9F"), "");
  EXPECT_EQ(d.finish(), R);
  // The first finish() cleared the pending bytes, so a second one has nothing to replace.
  EXPECT_EQ(d.finish(), "");
  // A pending prefix broken by the next chunk is replaced at once.
  EXPECT_EQ(d.decode("\xE2"), "");
  // 'x' cannot continue E2, so only E2 is replaced and 'x' is kept as text.
  EXPECT_EQ(d.decode("x"), R "x");
  EXPECT_EQ(d.finish(), "");
}

#undef R

}  // namespace
}  // namespace nyx::text
