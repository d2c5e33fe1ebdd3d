/*
 * Checks, through the tools field of an AgentConfig, that copying shares one list and that
 * changing the copy leaves the original as it was.
 */
#include "core/agent/shared_tool_definitions.hpp"

#include <gtest/gtest.h>

#include "core/agent/agent_config.hpp"

namespace nyx::agent {
namespace {

llm::ToolDefinition tool(std::string name) { return {std::move(name), "d", json::Value{{"type", "object"}}}; }

TEST(SharedToolDefinitionsTest, CopiesShareUntilOneChanges) {
  AgentConfig config;
  EXPECT_TRUE(config.tools.empty());
  config.tools = {tool("read"), tool("write")};
  AgentConfig copy = config;
  EXPECT_EQ(copy.tools.data(), config.tools.data());  // shared, not copied

  copy.tools.push_back(tool("bash"));
  ASSERT_EQ(copy.tools.size(), 3u);
  EXPECT_EQ(copy.tools[2].name, "bash");
  ASSERT_EQ(config.tools.size(), 2u);  // the original keeps its list
  EXPECT_FALSE(copy.tools == config.tools);

  copy.tools.clear();
  EXPECT_TRUE(copy.tools.empty());
  EXPECT_EQ(config.tools.size(), 2u);
  // Binding to a vector reference uses the implicit conversion, so no definitions are copied here.
  const std::vector<llm::ToolDefinition>& read = config.tools;
  EXPECT_EQ(read.back().name, "write");
  // Two separately built lists differ in pointer, so equality has to come from comparing their
  // elements.
  EXPECT_TRUE(SharedToolDefinitions({tool("a")}) == SharedToolDefinitions({tool("a")}));
}

}  // namespace
}  // namespace nyx::agent
