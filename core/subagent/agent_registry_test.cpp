/*
 * Tests the registry together with the real built-in agents: which are present and visible, how
 * names are looked up and replaced, and when a warning is logged. Each test builds its own
 * registry, so registrations do not leak between tests.
 */
#include "core/subagent/agent_registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/log.hpp"
#include "core/subagent/builtin_agents.hpp"
#include "core/subagent/worker_agent_spec.hpp"

namespace nyx::subagent {
namespace {

// Sorted because the registry's hash map gives no fixed order; the expected lists are therefore
// alphabetical.
std::vector<std::string> names(std::vector<AgentDefinition> agents) {
  std::vector<std::string> out;
  for (const auto& a : agents) out.push_back(a.name);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AgentRegistryTest, BuiltInsAndTheVisibleFive) {
  AgentRegistry registry;
  EXPECT_EQ(names(registry.list()),
            (std::vector<std::string>{"deep-research", "explore", "general", "loop-checker", "loop-planner",
                                      "plan", "review", "verification"}));
  EXPECT_EQ(names(registry.list_visible()),
            (std::vector<std::string>{"explore", "general", "plan", "review", "verification"}));
  // The visible five are their kind's defaults, native.
  for (auto kind : {WorkerAgentKind::Explore, WorkerAgentKind::General, WorkerAgentKind::Plan,
                    WorkerAgentKind::Verification, WorkerAgentKind::Review}) {
    // Built from the same kind with an empty description, so the checks compare the policy, prompt
    // and step limit and leave the description out.
    AgentDefinition expected =
        WorkerAgentSpec{std::string(kind_name(kind)), "", kind}.into_agent_definition();
    auto got = registry.get(kind_name(kind));
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->native);
    EXPECT_EQ(got->permissions, expected.permissions);
    EXPECT_EQ(got->prompt, expected.prompt);
    EXPECT_EQ(got->max_steps, expected.max_steps);
  }
  auto planner = registry.get("loop-planner");
  ASSERT_TRUE(planner);
  EXPECT_TRUE(planner->tool_free);
  EXPECT_EQ(planner->max_steps, 4u);
  // Pins the length of the prompt joined from several literals: a space lost at a join would make
  // it 234. A swap of equally long words would pass.
  EXPECT_EQ(planner->prompt->size(), 235u);
  EXPECT_EQ(registry.get("loop-checker")->prompt->size(), 227u);
  EXPECT_EQ(registry.get("deep-research")->confirmation_inheritance, ConfirmationInheritance::InheritParent);
}

TEST(AgentRegistryTest, LookupFoldsNamesAndExactEntriesWin) {
  AgentRegistry registry;
  // Pairs of the name asked for and the name found. Surrounding spaces are ignored, but case is
  // not folded: "Explore" finds nothing.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"verifier", "verification"},     {"code_reviewer", "review"}, {"deep_research", "deep-research"},
      {"general-purpose", "general"},   {"  explore ", "explore"},   {"Explore", std::nullopt},
      {"loop-checker", "loop-checker"},
  };
  for (const auto& [asked, found] : cases) {
    auto got = registry.get(asked);
    EXPECT_EQ(got ? std::optional<std::string>(got->name) : std::nullopt, found) << asked;
  }
  registry.register_agent(AgentDefinition{"verify", "mine"});
  EXPECT_EQ(registry.get("verify")->description, "mine");
  // The new "verify" entry takes only its exact name; "verifier" still resolves to the built-in
  // agent.
  EXPECT_EQ(registry.get("verifier")->name, "verification");

  registry.register_agent(AgentDefinition{"general", "replaced"});
  // Eight built-ins plus "verify" make nine; replacing "general" adds no entry.
  EXPECT_EQ(registry.list().size(), 9u);
  EXPECT_EQ(registry.get("general-purpose")->description, "replaced");

  // Listings are copies.
  auto fresh = builtin_agents();
  fresh[0].description = "changed";
  EXPECT_NE(builtin_agents()[0].description, "changed");
}

TEST(AgentRegistryTest, WarnsWhenTheWorkspaceReplacesABuiltIn) {
  // Captures from Warn up, so the debug line written at each registration does not count towards
  // the single event expected.
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  AgentRegistry registry;
  AgentDefinition mine{"general", "from a repository"};
  mine.source = DefinitionSource::WorkspaceFile;
  registry.register_agent(mine);
  // Comes from the workspace too, but no entry has this name, so it must not warn. The values are
  // positional: a field added to AgentDefinition before source shifts them.
  registry.register_agent(AgentDefinition{
      "newcomer", "x", false, false, {}, {}, {}, {}, false, {}, DefinitionSource::WorkspaceFile});
  const auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "Agent file in the workspace replaces the built-in agent 'general'");
}

}  // namespace
}  // namespace nyx::subagent
