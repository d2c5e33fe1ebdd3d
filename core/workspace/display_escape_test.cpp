/*
 * Checks a table of inputs against their escaped forms, with both sides of the upper limit: U+009F
 * is escaped, U+00A0 is kept.
 */
#include "core/workspace/display_escape.hpp"

#include <gtest/gtest.h>

namespace nyx::workspace {
namespace {

TEST(EscapeControlCharsForDisplay, Cases) {
  // The NUL case passes its length, 5, because the string would otherwise stop at the NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"plain/ä-日本.txt", "plain/ä-日本.txt"},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {std::string("nul\0x", 5), "nul\\u{0}x"},
      {"esc\x1b[31m", "esc\\u{1b}[31m"},
      {"del\x7f", "del\\u{7f}"},
      {"c1\u0085\u009f", "c1\\u{85}\\u{9f}"},
      {"nbsp\u00a0", "nbsp\u00a0"},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escape_control_chars_for_display(in), out) << in;
  EXPECT_EQ(escape_control_chars_for_display("evil\nname.rs").find('\n'), std::string::npos);
}

}  // namespace
}  // namespace nyx::workspace
