/*
 * Exercises the two tables that let a session take back the tools and skills it registered. Tools
 * and skills are compared by pointer, so objects with equal names still count as different ones,
 * and each test can tell whose object a name leads to. The cases follow one pattern: register
 * something, let the table's entry shadow it or be shadowed, remove, then look up the name again.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/agent_api/session_mcp_tool_ownership.hpp"
#include "core/agent_api/session_skill_ownership.hpp"
#include "core/skills/skill_registry.hpp"
#include "core/tools/tool.hpp"
#include "core/tools/tool_executor.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::agent_api {
namespace {

// The smallest tool that can be registered: the name is its only state, so two of them with one
// name differ only in identity.
class NamedTool final : public tools::Tool {
 public:
  explicit NamedTool(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  std::string description() const override { return "test tool"; }
  json::Value parameters() const override { return {{"type", "object"}}; }
  boost::asio::awaitable<tools::ToolOutput> execute(json::Value, tools::ToolContext) const override {
    co_return tools::ToolOutput::success_with(name_);
  }

 private:
  std::string name_;
};

std::shared_ptr<tools::Tool> tool(std::string name) { return std::make_shared<NamedTool>(std::move(name)); }

class McpToolOwnershipTest : public ::testing::Test {
 protected:
  // What the name leads to at this moment, or null when nothing is registered under it.
  std::shared_ptr<tools::Tool> registered(const std::string& name) { return executor->registry()->get(name); }

  testing::TempDir workspace;
  // Must stay below `workspace`, whose path it needs while the members are initialised in order.
  std::shared_ptr<tools::ToolExecutor> executor = tools::ToolExecutor::create(workspace.path().string());
  SessionMcpToolOwnership table;
};

TEST_F(McpToolOwnershipTest, BuiltinNamesAreRefusedAndRemovalRestores) {
  auto before = tool("mcp__a__x");
  executor->register_dynamic_tool(before);
  const auto builtin = registered("read");
  // Without a built-in tool of this name the refusal below would prove nothing.
  ASSERT_NE(builtin, nullptr);

  auto x = tool("mcp__a__x");
  auto y = tool("mcp__a__y");
  // Three are offered and two counted. The refused one stands in the middle, which shows that a
  // refusal does not stop the rest.
  EXPECT_EQ(table.install("a", *executor, {x, tool("read"), y}), 2u);
  EXPECT_EQ(registered("read"), builtin);
  EXPECT_EQ(registered("mcp__a__x"), x);
  EXPECT_EQ(table.server_names(), std::vector<std::string>{"a"});

  EXPECT_FALSE(table.remove("other", *executor));
  EXPECT_TRUE(table.remove("a", *executor));
  // `x` had shadowed `before`, so that comes back; `y` had taken a free name, so nothing is left
  // there.
  EXPECT_EQ(registered("mcp__a__x"), before);
  EXPECT_EQ(registered("mcp__a__y"), nullptr);
  EXPECT_TRUE(table.server_names().empty());
}

TEST_F(McpToolOwnershipTest, ReinstallReplacesTheListWithoutRestoring) {
  auto first = tool("mcp__a__x");
  table.install("a", *executor, {first});
  auto second = tool("mcp__a__x");
  // The record that `first` had taken a free name is lost here, so after one removal the table has
  // no entry left that could clear the name.
  table.install("a", *executor, {second});
  EXPECT_EQ(registered("mcp__a__x"), second);
  // The second list shadowed the first tool; removing puts that back.
  table.remove("a", *executor);
  EXPECT_EQ(registered("mcp__a__x"), first);
}

TEST_F(McpToolOwnershipTest, ShadowIsHandedOnWhenAnOverriddenServerGoes) {
  auto original = tool("mcp__s__t");
  executor->register_dynamic_tool(original);
  auto from_a = tool("mcp__s__t");
  auto from_b = tool("mcp__s__t");
  table.install("a", *executor, {from_a});
  table.install("b", *executor, {from_b});  // b's tool shadows a's

  // `from_a` is no longer the registered tool, so nothing is restored; instead b's record changes
  // from "shadowed from_a" to "shadowed original", which the next removal puts back.
  table.remove("a", *executor);
  EXPECT_EQ(registered("mcp__s__t"), from_b);
  table.remove("b", *executor);
  EXPECT_EQ(registered("mcp__s__t"), original);  // never the gone tool of a
}

skills::SharedSkill skill(std::string name, std::string content) {
  skills::Skill s;
  s.name = std::move(name);
  s.content = std::move(content);
  return std::make_shared<const skills::Skill>(std::move(s));
}

// One skill for each outcome: `a` replaced an older one, `b` took a free name, and `c` is itself
// replaced before the removal.
TEST(SkillOwnership, RemoveAllRestoresUnlessReplacedMeanwhile) {
  skills::SkillRegistry registry;
  auto old_a = skill("a", "old");
  registry.register_unchecked(old_a);
  SessionSkillOwnership table;
  table.remove_all(registry);  // empty: nothing happens
  EXPECT_EQ(registry.get("a"), old_a);

  auto new_a = skill("a", "new");
  auto new_b = skill("b", "new");
  auto new_c = skill("c", "new");
  // Fills the table by hand, registering each skill and recording it under its name with what it
  // shadowed; an empty pointer means the name was free.
  for (const auto& [s, shadowed] : {std::pair{new_a, old_a}, std::pair{new_b, skills::SharedSkill{}},
                                    std::pair{new_c, skills::SharedSkill{}}}) {
    registry.register_unchecked(s);
    table.skills[s->name] = {s, shadowed};
  }
  // The table still holds `new_c` for this name, but the registry now leads to another object,
  // which the removal has to leave in place.
  auto someone_else = skill("c", "other");
  registry.register_unchecked(someone_else);

  table.remove_all(registry);
  EXPECT_TRUE(table.skills.empty());
  EXPECT_EQ(registry.get("a"), old_a);
  EXPECT_EQ(registry.get("b"), nullptr);
  EXPECT_EQ(registry.get("c"), someone_else);
}

}  // namespace
}  // namespace nyx::agent_api
