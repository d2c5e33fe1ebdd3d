/*
 * Checks that the two factories and the chained setters of ToolOutput fill the expected fields,
 * and that fields left alone stay empty.
 */
#include "core/tools/tool_output.hpp"

#include <gtest/gtest.h>

namespace nyx::tools {
namespace {

using K = ToolErrorKind;

TEST(ToolOutput, BuildersChain) {
  ToolOutput failed = ToolOutput::error("").with_error_kind(K::NotFound{"a"});
  EXPECT_EQ(failed.content, "");
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.error_kind, K(K::NotFound{"a"}));
  EXPECT_EQ(failed.metadata, std::nullopt);

  // Both setters run twice: the second page value and the second Cancelled text must replace the
  // first, not merge with it.
  ToolOutput ok = ToolOutput::success_with("done")
                      .with_metadata(json::Value{{"page", 1}})
                      .with_metadata(json::Value{{"page", 2}})
                      .with_error_kind(K::Cancelled{"x"})
                      .with_error_kind(K::Cancelled{"y"});
  EXPECT_TRUE(ok.success);
  EXPECT_EQ(ok.content, "done");
  EXPECT_EQ(ok.metadata, (json::Value{{"page", 2}}));
  EXPECT_EQ(ok.error_kind, K(K::Cancelled{"y"}));
  EXPECT_TRUE(ok.attachments.empty());
}

}  // namespace
}  // namespace nyx::tools
