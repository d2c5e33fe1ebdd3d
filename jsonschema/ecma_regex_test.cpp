#include "jsonschema/ecma_regex.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

namespace nyx::jsonschema {
namespace {

TEST(EcmaRegex, FollowsEcmaScriptMeaning) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"b", "abc", true},        // a search, not a full match
      {"^a.c$", "a\nc", false},  // "." stops at line terminators
      {"^a.c$", "a\u2028c", false},
      {"^a.c$", "a\u00e9c", true},  // one code point
      {"^\\s$", "\u00a0", true},    // Unicode white space
      {"^\\s$", "\v", true},
      {"^\\S$", "\u2003", false},
      {"^[\\s]$", "\ufeff", true},
      {"^\\d$", "\u0660", false},  // ASCII digits only
      {"^\\p{Lu}\\p{Letter}$", "\u00c9a", true},
      {"^\\u00e9$", "\u00e9", true},
      {"^\\ud83d\\udc32$", "\U0001f432", true},  // surrogate pair
      {"^\\x41\\cJ$", "A\n", true},
      {"^[^]$", "\n", true},
      {"[]", "anything", false},
      {"^(?<year>\\d{4})$", "2024", true},
      {"^a\\/b$", "a/b", true},
      {"[[]", "[", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(EcmaRegex(c.pattern).search(c.text), c.matches) << translate_ecma_regex(c.pattern);
  }
}

TEST(EcmaRegex, RefusesWhatHasNoLinearTimeForm) {
  for (const char* pattern : {"(?=a)", "(?!a)", "(?<=a)b", "(?<!a)b", "(a)\\1", "(?<n>a)\\k<n>", "\\", "[a",
                              "\\p{NoSuchProperty}", "\\u{110000}"}) {
    SCOPED_TRACE(pattern);
    EXPECT_THROW(EcmaRegex{pattern}, std::invalid_argument);
  }
}

}  // namespace
}  // namespace nyx::jsonschema
