#include "base/text/pcre2_regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/regex_replace.hpp"

namespace nyx::text {
namespace {

#define ARABIC_INDIC_3 "\xD9\xA3"  // U+0663, a decimal digit
#define IDEO_SPACE "\xE3\x80\x80"  // U+3000, white space
#define E_ACUTE "\xC3\xA9"         // U+00E9, a letter

std::vector<std::string> matches(const Pcre2Regex& re, std::string_view text) {
  std::vector<std::string> out;
  re.for_each_match(text, [&](const RegexMatch& m) {
    out.emplace_back(text.substr(m.start(), m.end() - m.start()));
    return true;
  });
  return out;
}

// The shorthands and \b follow Unicode, with or without the explicit
// classes the compiled form uses.
TEST(Pcre2Regex, ShorthandsAndBoundariesAreUnicode) {
  struct Case {
    const char* pattern;
    std::string text;
    std::vector<std::string> found;
  };
  const std::vector<Case> cases = {
      {R"(\d+)", "a1" ARABIC_INDIC_3 "2b", {"1" ARABIC_INDIC_3 "2"}},
      {R"([\d-]+)", "x 1-" ARABIC_INDIC_3 " y", {"1-" ARABIC_INDIC_3}},
      {R"(a\sb)", "a" IDEO_SPACE "b a\tb", {"a" IDEO_SPACE "b", "a\tb"}},
      {R"(\D+)", "12ab" ARABIC_INDIC_3, {"ab"}},
      {R"([^\s]+)", "ab" IDEO_SPACE "cd", {"ab", "cd"}},
      {R"(\S+)", "ab" IDEO_SPACE "cd", {"ab", "cd"}},
      // A letter beyond ASCII is a word character, so no boundary follows "caf".
      {R"(\bcaf\b)", "caf" E_ACUTE " caf.", {"caf"}},
      // Escaped backslashes, quoted runs and POSIX classes are left alone.
      {R"(\\d)", R"(\d 5)", {R"(\d)"}},
      {R"(\Q\d\E)", R"(5\d)", {R"(\d)"}},
      {R"([[:alpha:]\d]+)", "ab12 !", {"ab12"}},
      {R"([]\d]+)", "]1] x", {"]1]"}},
      {R"(\c[\d)",
       "\x1b"
       "5",
       {"\x1b"
        "5"}},
      {"(?x) \\d [#] # [ comment\n \\d", "1#2", {"1#2"}},
      // "$" matches only at the very end, not before a final line break.
      {R"(a$)", "a\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(matches(Pcre2Regex(c.pattern), c.text), c.found);
  }
}

TEST(Pcre2Regex, EmptyMatchesRightAfterAMatchAreSkipped) {
  Pcre2Regex re("a*");
  EXPECT_EQ(replace_all(re, "baaab", "-"), "-b-b-");
  EXPECT_EQ(replace_all(Pcre2Regex(""), "\xC3\xA9x", "|"), "|\xC3\xA9|x|");
}

TEST(Pcre2Regex, RefusesBadPatternsAndBoundsBacktracking) {
  EXPECT_THROW(Pcre2Regex("(unclosed"), RegexError);
  EXPECT_THROW(Pcre2Regex(R"(\d(unclosed)"), RegexError);
  const Pcre2Regex slow("(a+)+$");
  const std::string text = std::string(40, 'a') + "b";
  EXPECT_THROW(slow.find_at(text, 0), RegexError);
}

TEST(Pcre2Regex, ReplacementReferences) {
  const Pcre2Regex re(R"((?P<user>\w+)@(\w+))");
  struct Case {
    const char* replacement;
    const char* out;
  };
  const std::vector<Case> cases = {
      {"[X-$1]", "<[X-ann]>"},
      {"${2}:${user}", "<host:ann>"},
      {"$user.$2", "<ann.host>"},
      {"$$1 $", "<$1 $>"},
      {"$1a", "<>"},  // the group "1a" does not exist
      {"${1}a", "<anna>"},
      {"$9", "<>"},
      {"${user", "<${user>"},
      {"$-", "<$->"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.replacement);
    EXPECT_EQ(replace_all(re, "<ann@host>", c.replacement), c.out);
  }
}

TEST(Pcre2Regex, UnmatchedOptionalGroupExpandsToNothing) {
  const Pcre2Regex re("(x)?(y)");
  EXPECT_EQ(replace_all(re, "y xy", "[$1|$2]"), "[|y] [x|y]");
}

}  // namespace
}  // namespace nyx::text
