/*
 * Checks the glob tool against real files in a temporary directory, comparing the exact text
 * around page edges and the page metadata. One test follows cursors through a large result up to
 * and past its end. The other fixes which refusal wins when several arguments are wrong, and what
 * happens when the workspace has no search.
 */
#include "core/tools/builtin/glob_tool.hpp"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "core/tools/builtin/builtin_tool_test_support.hpp"

namespace nyx::tools::builtin {
namespace {

using test::LocalToolTest;

class GlobToolTest : public LocalToolTest {
 protected:
  GlobTool tool_;
};

TEST_F(GlobToolTest, PagesOverTheSortedMatches) {
  for (int i = 0; i < 450; ++i) dir_.write(fmt::format("src/m{:03}.rs", i), "");
  dir_.write("src/.hidden.rs", "");
  dir_.write("src/UPPER.RS", "");
  dir_.write("other/x.rs", "");

  const ToolOutput first = run(tool_, {{"pattern", "**/*.rs"}, {"path", "src"}});
  ASSERT_TRUE(first.success) << first.content;
  // Dot names match like any other; matching is case-sensitive.
  EXPECT_TRUE(first.content.starts_with("src/.hidden.rs\nsrc/m000.rs\n"));
  // The hidden file sorts first and takes one place, so a page of 200 ends at m198, not m199.
  EXPECT_TRUE(first.content.ends_with(
      "src/m198.rs\n\n200 of 451 file(s) shown\nMore files available; continue with cursor=200"));
  EXPECT_EQ(first.metadata->at("page")["next_cursor"], "200");
  EXPECT_EQ(first.metadata->at("page")["total_items"], 451);

  // For the same reason offset 400 is m399, and 51 matches remain.
  const ToolOutput last = run(tool_, {{"pattern", "**/*.rs"}, {"path", "src"}, {"cursor", "400"}});
  EXPECT_TRUE(last.content.starts_with("src/m399.rs\n"));
  EXPECT_TRUE(last.content.ends_with("src/m449.rs\n\n51 of 451 file(s) shown"));
  EXPECT_EQ(last.metadata->at("page")["truncated"], false);

  // A cursor may be a number as well as a string. One equal to the total gives an empty page that
  // succeeds; one more is an error.
  EXPECT_EQ(run(tool_, {{"pattern", "**/*.rs"}, {"path", "src"}, {"cursor", 451}}).content,
            "\n\n0 of 451 file(s) shown");
  EXPECT_EQ(run(tool_, {{"pattern", "**/*.rs"}, {"path", "src"}, {"cursor", "452"}}).content,
            "cursor offset 452 exceeds result length 451");
  // A base path that is no string is the root.
  EXPECT_TRUE(
      run(tool_, {{"pattern", "other/*.rs"}, {"path", 3}}).content.starts_with("other/x.rs\n\n1 of 1"));
}

TEST_F(GlobToolTest, NoMatchesAndRefusalsInTheirOrder) {
  const ToolOutput none = run(tool_, {{"pattern", "*.none"}});
  EXPECT_TRUE(none.success);
  EXPECT_EQ(none.content, "No files found matching pattern: *.none");
  EXPECT_EQ(none.metadata->at("page")["total_items"], 0);

  struct Case {
    json::Value args;
    std::string prefix;
  };
  // The first cases combine several mistakes to fix the order of checks: pattern before cursor,
  // cursor before path.
  const Case cases[] = {
      {{{"pattern", 5}, {"cursor", "bad"}}, "pattern parameter is required"},
      {{{"pattern", "*"}, {"cursor", "bad"}, {"path", "../.."}}, "cursor is invalid or expired"},
      {{{"pattern", "*"}, {"cursor", -1}}, "cursor must be a non-negative integer string"},
      {{{"pattern", "*"}, {"path", "../.."}}, "Failed to resolve path: "},
      {{{"pattern", "a**b"}}, "Invalid glob pattern 'a**b': "},
  };
  for (const auto& c : cases) {
    const ToolOutput out = run(tool_, c.args);
    EXPECT_FALSE(out.success);
    EXPECT_TRUE(out.content.starts_with(c.prefix)) << out.content;
  }

  // Without search the path is still resolved first.
  workspace::WorkspaceServicesBuilder no_search;
  // Copies the handles of the working services, then clears search alone, so nothing else differs
  // from the fixture.
  static_cast<workspace::WorkspaceHandles&>(no_search) = *services_;
  no_search.search = nullptr;
  const auto services = no_search.build();
  EXPECT_EQ(test::run_tool(rt_, tool_, {{"pattern", "*"}}, services).content,
            "glob is not available: this workspace backend did not provide search");
  EXPECT_TRUE(test::run_tool(rt_, tool_, {{"pattern", "*"}, {"path", "../x"}}, services)
                  .content.starts_with("Failed to resolve path: "));
}

}  // namespace
}  // namespace nyx::tools::builtin
