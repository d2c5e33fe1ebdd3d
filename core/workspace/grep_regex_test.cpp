#include "core/workspace/grep_regex.hpp"

#include <initializer_list>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "core/workspace/grep_file.hpp"

namespace nyx::workspace {
namespace {

bool line_matches(const char* pattern, const std::string& line, bool case_insensitive = false) {
  const GrepProgram program(pattern, case_insensitive);
  return program.matches_line(line);
}

struct LineCase {
  const char* pattern;
  const char* line;
  bool matches;
};

void expect_lines(std::initializer_list<LineCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(line_matches(c.pattern, c.line), c.matches)
        << c.line << " -> " << translate_grep_regex(c.pattern).re2;
  }
}

TEST(GrepRegex, PerlClassesAreUnicode) {
  expect_lines({
      {"caf\\w", "café", true},
      {"^\\w+$", "pr\u00e9f\u00e9r\u00e9", true},
      {"^\\w+$", "pre\u0301fe\u0301re\u0301", true},  // combining accents are marks
      {"^\\w+$", "snake_case\u203fjoined\u200dzwj", true},
      {"^\\w+$", "\u216b", true},      // a letter number is alphabetic
      {"\\w", "\u00bd\u00b2", false},  // other numbers are not
      {"\\W", "pr\u00e9f\u00e9r\u00e9", false},
      {"\\W", "a-b", true},
      {"^\\d+$", "\u1041\u1042", true},  // Myanmar digits
      {"^\\D+$", "\u1041\u1042", false},
      {"^\\D+$", "abc", true},
      {"\\s$", "end\u00a0", true},  // a no-break space at the line's end
      {"\\S$", "end\u00a0", false},
      {"a\\sb", "a\u3000b", true},
      {"a\\sb", "a\u200bb", false},  // zero width space is not white space
      // inside brackets, negated brackets, and both
      {"^[\\w\\s]+$", "caf\u00e9 au lait\u00a0", true},
      {"^[\\d.]+$", "\u1041.\u1042", true},
      {"^[^\\W]+$", "pr\u00e9f\u00e9r\u00e9", true},
      {"^[^\\s]+$", "a\u3000b", false},
      {"^[^\\D]+$", "\u1041\u1042", true},
      {"^[\\S]+$", "\u00e9\u00a0", false},
      // (?-u) asks for ASCII classes, scoped as flags are
      {"(?-u)\\w", "\u00e9", false},
      {"(?-u:\\d)|\\d", "\u1041", true},
      {"(?-u:\\d)", "\u1041", false},
  });
}

// Word boundaries are those of the same Unicode words as \w; (?-u) makes
// them ASCII. Everything else in such a pattern keeps its meaning.
TEST(GrepRegex, WordBoundariesAreUnicode) {
  expect_lines({
      {"\\br\u00e9", "un r\u00e9sum\u00e9", true},
      {"\\br\u00e9", "pr\u00e9", false},
      {"\\b\u00e9t\u00e9\\b", "l'\u00e9t\u00e9 fini", true},
      {"\\b\u00e9t\u00e9\\b", "\u00e9t\u00e9s", false},
      {"caf\u00e9\\b", "caf\u00e9 noir", true},
      {"caf\u00e9\\b", "caf\u00e9ine", false},
      {"e\\b", "e\u0301", false},  // a combining mark continues the word
      {"\\B\u00e9", "r\u00e9", true},
      {"\\B\u00e9", "\u00e9t\u00e9", true},
      {"^\\B\u00e9", "\u00e9t\u00e9", false},
      {"\\b", "\u00a0 \u3000", false},
      {"\\b\\w+\\b$", "\u1041\u1042", true},
      {"(?-u)\\bx", "\u00e9x", true},  // ASCII: the accented letter is no word character
      {"(?-u:\\b)x|y", "\u00e9x", true},
      {"\\bx", "\u00e9x", false},
      // the rest of such a pattern means what it means without the boundary
      {"(?-u:\\w)\\b", "\u00e9", false},
      {"\\b[[:alpha:]]", "\u00e9", false},  // POSIX classes stay ASCII
      {"\\b[[:^alpha:]]+$", "\u00e9", true},
      {"\\b\\Q\\b\\E", "x\\b", true},  // quoted text is literal
      {"\\b\\Q\\b\\E", " \\b", false},
      {"\\bx\\101", "xA", true},  // octal, never a back-reference
      {"\\b[[.a]+", "[.a", true},
      {"\\b(?i)\u00c9T\u00c9\\b", "\u00e9t\u00e9", true},
      {"\\ba.c", "a\rc", true},
      {"\\b\\P{Greek}", "\u0342", true},  // the script itself, not its extensions
      {"\\b[^\\p{Greek}]", "\u0342", true},
      {"\\b\\p{Lu}", "\u00c9", true},
      {"\\bx{,2}", "x{,2}", true},  // text, not a count
      {"\\bx{ 2}", "x{ 2}", true},
      {"\\bx{2}", "xx", true},
      {"(?x)\\bx{ 2 }", "xx", true},
  });
  EXPECT_TRUE(line_matches("\\bR\u00c9", "un r\u00e9sum\u00e9", true));
  EXPECT_FALSE(line_matches("\\bR\u00c9", "pr\u00e9", true));
}

// A line that takes the boundaries past the backtracking bound is kept, as
// it may match; later lines are judged without them instead of each
// spending the bound again.
TEST(GrepRegex, TheBacktrackingBoundIsSpentOnce) {
  const GrepProgram program("(a+)+\\bb", false);
  EXPECT_FALSE(program.matches_line("ab"));
  EXPECT_TRUE(program.matches_line(std::string(40, 'a') + "b"));
  EXPECT_TRUE(program.matches_line("ab"));
}

TEST(GrepRegex, CaseInsensitiveModeHoldsForTranslatedClasses) {
  EXPECT_TRUE(line_matches("^\\w+ CAF\u00c9$", "Pr\u00e9f\u00e9r\u00e9 caf\u00e9", true));
  EXPECT_FALSE(line_matches("\\W", "\u00c9t\u00e9", true));
  EXPECT_TRUE(line_matches("(?i)\\u00c9", "\u00e9"));
  EXPECT_FALSE(line_matches("\\u00c9", "\u00e9"));
}

TEST(GrepRegex, FreeSpacingIgnoresWhiteSpaceAndCommentsWhereItIsOn) {
  expect_lines({
      {"(?x) c a f \u00e9  # the word\n ", "caf\u00e9", true},
      {"(?x) a b", "a b", false},
      {"(?x) a\\ b \\# c", "a b# c", false},
      {"(?x) a\\ b \\#c", "a b#c", true},
      {"(?x) a [ b ]", "ab", true},  // white space inside brackets is ignored too
      {"(?x) ^a[\\ ]b$", "a b", true},
      {"(?x) a\u00a0b", "ab", true},  // any Unicode white space
      {"(?x) a # b\n c", "ac", true},
      {"(?x:a b) c", "ab c", true},  // only inside the group
      {"(?x:a b) c", "abc", false},
      {"((?x) a b ) c", "ab c", true},  // to the end of the enclosing group
      {"((?x) a b ) c", "abc", false},
      {"(?x) a (?-x: b ) c", "a b c", true},  // spaces kept inside, ignored again after
      {"(?x) a (?-x: b ) c", "abc", false},
      {"(?ix) A B", "ab", true},  // other flags stay
      {"(?x-i) A B", "ab", false},
      {"a b (?x) c d", "a b cd", true},
      {"(?x) \\u{e9} \\x{e8}", "\u00e9\u00e8", true},
      {"(?x) \\p{Greek} +", "\u03b1\u03b2", true},
  });
}

TEST(GrepRegex, CodePointEscapesAndNamedGroups) {
  expect_lines({
      {"caf\\u00e9", "caf\u00e9", true},
      {"caf\\u00E9", "cafe", false},
      {"caf\\u{e9}", "caf\u00e9", true},
      {"caf\\x{e9}", "caf\u00e9", true},
      {"^[\\u00e0-\\u00ff]+$", "\u00e9\u00e8", true},
      {"\\U0001F600", "\U0001F600", true},
      {"\\U{1f600}", "\U0001F600", true},
      {"^(?<year>\\d{4})-(?P<month>\\d\\d)$", "2024-05", true},
  });
}

TEST(GrepRegex, RefusalsQuoteThePatternAsWritten) {
  for (const char* bad : {"\\u12", "\\u{}", "\\u{d800}", "\\u{110000}", "\\U0001F60", "\\u{e9"}) {
    SCOPED_TRACE(bad);
    try {
      GrepProgram program(bad, false);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(std::string("Invalid regex pattern '") + bad + "': "))
          << e.what();
    }
  }
  // The engine's reason names what the user wrote, not the expanded classes.
  try {
    GrepProgram program("\\w(", false);
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid regex pattern '\\w(': missing ): \\w(");
  }
}

}  // namespace
}  // namespace nyx::workspace
