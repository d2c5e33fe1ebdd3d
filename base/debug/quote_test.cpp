#include "base/debug/quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nyx::debug {
namespace {

struct QuoteCase {
  std::string in;
  const char* out;
};

TEST(DebugQuote, EscapesAsTheDebugFormOfAString) {
  using namespace std::string_literals;
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\n", R"("a\"b\n")"},
      {"tab\there\r\n", R"("tab\there\r\n")"},
      {"back\\slash", R"("back\\slash")"},
      {"it's", R"("it's")"},
      {"nul\0end"s, R"("nul\0end")"},
      {"\x1b[0m", R"("\u{1b}[0m")"},
      {"\x01\x7f", R"("\u{1}\u{7f}")"},
      {"\u0085", R"("\u{85}")"},  // C1 control
      // Non-ASCII that prints is kept as is.
      {"caf\u00e9 \u65e5\u672c \U0001F600 \u00b5", "\"caf\u00e9 \u65e5\u672c \U0001F600 \u00b5\""},
      // Separators other than the plain space, format and private-use
      // characters, unassigned code points.
      {"a\u00a0b", R"("a\u{a0}b")"},
      {"\u3000", R"("\u{3000}")"},
      {"\u2028\u2029", R"("\u{2028}\u{2029}")"},
      {"soft\u00adhyphen", R"("soft\u{ad}hyphen")"},
      {"\u200b\u200d\ufeff", R"("\u{200b}\u{200d}\u{feff}")"},
      {"\ue000", R"("\u{e000}")"},
      {"\u0378", R"("\u{378}")"},
      // Combining marks are escaped wherever they stand.
      {"e\u0301", R"("e\u{301}")"},
      {"\u0301x", R"("\u{301}x")"},
      // Bytes that are not UTF-8: one U+FFFD per maximal invalid sequence.
      {"a\xff"
       "b",
       "\"a\uFFFDb\""},
      {"\xe2\x82", "\"\uFFFD\""},
      {"\xf0\x9f\x98!", "\"\uFFFD!\""},
      {"\xed\xa0\x80", "\"\uFFFD\uFFFD\uFFFD\""},
      {"\xc0\xaf", "\"\uFFFD\uFFFD\""},
      {"\x80", "\"\uFFFD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(quote(c.in), c.out);
  }
}

TEST(DebugQuote, AppendsToExistingText) {
  std::string out = "expected ";
  append_quoted(out, "v1");
  EXPECT_EQ(out, R"(expected "v1")");
}

}  // namespace
}  // namespace nyx::debug
