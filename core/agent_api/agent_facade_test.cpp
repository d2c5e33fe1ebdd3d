/*
 * Covers the agent from its base configuration and skill loading through MCP connection to close,
 * and the merging of agent definitions into session options. Tests of failing parts capture the
 * log and keep only the agent modules' own targets, so exact warning counts hold whatever the MCP
 * client logs. The working MCP server is a script started through node, which must therefore be on
 * the machine; the broken one names a binary that does not exist. Coroutines are driven to their
 * end with block_on.
 */
#include "core/agent_api/agent_facade.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "base/log.hpp"
#include "core/agent_api/agent_bootstrap.hpp"
#include "core/agent_api/agent_definition_options.hpp"
#include "core/mcp/manager.hpp"
#include "core/skills/skill_registry.hpp"
#include "testing/source_root.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::agent_api {
namespace {

// `command` must not be empty: its first element is the program and the rest are arguments.
// {"node", "x.mjs", "stdio"} gives the program "node" with "x.mjs" and "stdio".
mcp::McpServerConfig stdio_server(std::string name, std::vector<std::string> command) {
  mcp::McpServerConfig c;
  c.name = std::move(name);
  c.transport.value = mcp::McpTransportConfig::Stdio{
      std::move(command[0]), std::vector<std::string>(command.begin() + 1, command.end())};
  return c;
}

// The script path is built from the source root, so the test does not depend on the working
// directory.
mcp::McpServerConfig fixture_server(std::string name) {
  return stdio_server(
      std::move(name),
      {"node", (testing::source_root() / "testing/mcp/fixture_server.mjs").string(), "stdio"});
}

// The warnings of the agent's own modules (the MCP client logs its own).
std::vector<log::CaptureSink::Captured> warnings(const log::CaptureSink& sink) {
  std::vector<log::CaptureSink::Captured> out;
  for (auto& e : sink.events()) {
    // The prefix covers both the bootstrap and the facade targets.
    if (e.level == log::Level::Warn && e.target.starts_with("nyx_code_core::agent_api")) out.push_back(e);
  }
  return out;
}

TEST(AgentBootstrap, BaseConfigTakesTheConfiguredLimits) {
  config::CodeConfig c;
  auto plain = base_agent_config(c);
  EXPECT_EQ(plain.max_tool_rounds, 50u);
  EXPECT_EQ(plain.max_parallel_tasks, 8u);
  EXPECT_EQ(plain.llm_api_timeout_ms, std::nullopt);

  c.max_tool_rounds = 7;
  // Zero is the case below the floor; it must come out as 1.
  c.max_parallel_tasks = 0;
  c.llm_api_timeout_ms = 1234;
  c.auto_delegation.enabled = true;
  // The two parallel flags disagree on purpose: the top-level false has to win, while `enabled`
  // from the nested settings is kept.
  c.auto_delegation.auto_parallel = true;
  c.auto_parallel = false;
  auto base = base_agent_config(c);
  EXPECT_EQ(base.max_tool_rounds, 7u);
  EXPECT_EQ(base.max_parallel_tasks, 1u);
  EXPECT_EQ(base.llm_api_timeout_ms, 1234u);
  EXPECT_TRUE(base.auto_delegation.enabled);
  EXPECT_FALSE(base.auto_delegation.auto_parallel);
}

TEST(AgentBootstrap, SkillDirectoryThatFailsIsSkippedWithOneWarning) {
  testing::TempDir dir;
  dir.write("skills/review/SKILL.md", "---\nname: review\n---\nbody");
  const std::filesystem::path not_a_dir = dir.write("plain-file", "x");
  const std::filesystem::path missing = dir / "missing";
  // The two paths fail in different places. The plain file exists, so its error comes from the
  // registry's load; the missing path is passed over there and reported by load_named_skill_dir.
  for (const auto& failing : {not_a_dir, missing}) {
    SCOPED_TRACE(failing.string());
    config::CodeConfig c;
    // The failing path comes first, so finding "review" shows that loading went on after the
    // error.
    c.skill_dirs = {failing, dir / "skills"};
    auto sink = std::make_shared<log::CaptureSink>();
    log::ScopedSink scoped(sink);

    agent::AgentConfig base;
    auto before = base.skill_registry;
    install_global_skill_registry(base, c);

    // The installer puts a new registry in place instead of adding to the one the configuration
    // had.
    EXPECT_NE(base.skill_registry, before);
    EXPECT_EQ(base.skill_registry->list(), std::vector<std::string>{"review"});
    auto warned = warnings(*sink);
    // Asserted, not expected, because the lines below index the first warning.
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].message, "Failed to load skills from directory - skipping");
    EXPECT_EQ(log::field_text(*warned[0].field("dir")), failing.string());
  }
}

// Records, for every event, whether a runtime worker logged it.
class ThreadOfEvents final : public log::Sink {
 public:
  log::Level max_level() const override { return log::Level::Warn; }
  // The check concerns the thread that calls write, so it relies on events being delivered on the
  // thread that logged them. The lock is needed because that may be more than one thread.
  void write(const log::Event&) override {
    std::lock_guard lock(mu);
    on_worker.push_back(async::Runtime::on_worker_thread());
  }
  std::mutex mu;
  std::vector<bool> on_worker;
};

TEST(AgentBootstrap, TheSkillDirectoriesAreReadOffTheRuntimeWorkers) {
  testing::TempDir dir;
  // A skill without allowed-tools is warned about while it is read.
  dir.write("skills/open/SKILL.md", "---\nname: open\n---\nbody");
  config::CodeConfig c;
  c.skill_dirs = {dir / "skills"};
  auto sink = std::make_shared<ThreadOfEvents>();
  // Installed before the agent is made, since the warning of interest is logged during creation.
  log::ScopedSink scoped(sink);
  async::Runtime rt({.worker_threads = 1});
  auto agent = rt.block_on(Agent::from_config(c));
  EXPECT_EQ(agent->base_config().skill_registry->list(), std::vector<std::string>{"open"});
  std::lock_guard lock(sink->mu);
  // Without an event the loop below would pass and prove nothing.
  ASSERT_FALSE(sink->on_worker.empty());
  for (bool worker : sink->on_worker) EXPECT_FALSE(worker);
}

class AgentFacadeTest : public ::testing::Test {
 protected:
  async::Runtime rt;
};

TEST_F(AgentFacadeTest, NoConfiguredServersMeansNoManager) {
  // The argument is configuration text given inline, not a path.
  auto agent = rt.block_on(Agent::create("default_model = \"openai/gpt-4o\""));
  EXPECT_EQ(agent->config().default_model, "openai/gpt-4o");
  EXPECT_EQ(agent->global_mcp(), nullptr);
  EXPECT_TRUE(agent->global_mcp_tools().empty());
  EXPECT_FALSE(agent->is_closed());
}

TEST_F(AgentFacadeTest, OnlyDisabledServersStillGiveAManager) {
  config::CodeConfig c;
  auto off = fixture_server("off");
  off.enabled = false;
  c.mcp_servers = {off};
  auto agent = rt.block_on(Agent::from_config(c));
  // Asserted because the manager is dereferenced below.
  ASSERT_NE(agent->global_mcp(), nullptr);
  EXPECT_TRUE(agent->global_mcp_tools().empty());
  // Disabled servers are not even registered.
  EXPECT_TRUE(rt.block_on(agent->global_mcp()->all_configs()).empty());
}

TEST_F(AgentFacadeTest, ServerThatFailsToConnectIsSkippedAndCloseDisconnectsTheRest) {
  config::CodeConfig c;
  // The broken server is listed first, so reaching "good" proves that a failed connection does not
  // end the loop.
  c.mcp_servers = {stdio_server("broken", {"/nonexistent/mcp-server-binary"}), fixture_server("good")};
  auto sink = std::make_shared<log::CaptureSink>();
  log::ScopedSink scoped(sink);

  auto agent = rt.block_on(Agent::from_config(c));

  auto warned = warnings(*sink);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].message, "Failed to connect to MCP server - skipping");
  EXPECT_EQ(log::field_text(*warned[0].field("server")), "broken");
  EXPECT_NE(warned[0].field("error"), nullptr);

  auto tools = agent->global_mcp_tools();
  // An empty list would let the following loop pass without checking a tool.
  ASSERT_FALSE(tools.empty());
  for (const auto& [server, tool] : tools) EXPECT_EQ(server, "good");
  EXPECT_EQ(rt.block_on(agent->global_mcp()->list_connected()), std::vector<std::string>{"good"});

  rt.block_on(agent->close_agent());
  EXPECT_TRUE(agent->is_closed());
  // The manager outlives the close and can still be asked; only its connections are gone.
  EXPECT_TRUE(rt.block_on(agent->global_mcp()->list_connected()).empty());
  rt.block_on(agent->close_agent());  // a second close does nothing
  EXPECT_TRUE(agent->is_closed());
  // The list is still there for a refresh after close, now empty.
  rt.block_on(agent->refresh_mcp_tools());
  EXPECT_TRUE(agent->global_mcp_tools().empty());
}

TEST(ApplyAgentDefinition, FillsOnlyWhatTheCallerLeftUnset) {
  permissions::PermissionPolicy ask_only;
  // deny_all serves just to build a rule list. Moving that list into `ask` gives a policy with
  // neither deny nor allow rules.
  ask_only.ask = permissions::PermissionPolicy::deny_all({}, {"Bash(*)"}).deny;
  subagent::AgentDefinition def;
  def.permissions = ask_only;
  def.max_steps = 12;
  // The second member is the provider; leaving it unset brings in the "anthropic" fallback checked
  // below.
  def.model = subagent::ModelConfig{"sonnet", std::nullopt};
  def.prompt = "You review code.";

  auto applied = apply_agent_definition(SessionOptions{}, def);
  EXPECT_EQ(applied.permission_checker, nullptr);  // ask rules alone are not applied
  EXPECT_EQ(applied.max_tool_rounds, 12u);
  EXPECT_EQ(applied.model, "anthropic/sonnet");
  ASSERT_TRUE(applied.prompt_slots);
  EXPECT_EQ(applied.prompt_slots->extra, "You review code.");
  EXPECT_EQ(applied.prompt_slots->role, std::nullopt);

  // A deny rule makes the policy count, so this time a checker must appear.
  def.permissions = permissions::PermissionPolicy::deny_all({}, {"Bash(rm *)"});
  def.model->provider = "openai";
  // The caller sets the model, the rounds and a role, but neither a checker nor the extra slot, so
  // only those two may be filled.
  SessionOptions mine;
  mine.model = "zhipu/glm";
  mine.max_tool_rounds = 3;
  mine.prompt_slots = prompts::SystemPromptSlots{};
  mine.prompt_slots->role = "role";
  // Options are passed by value: `mine` stays as written here and is reused further down.
  applied = apply_agent_definition(mine, def);
  // The options hold the checker through a base type, so the cast is needed to compare its rules.
  auto checker = std::dynamic_pointer_cast<permissions::PermissionPolicy>(applied.permission_checker);
  ASSERT_NE(checker, nullptr);
  // Compared by value, since the checker holds a copy and not the definition's own policy.
  EXPECT_EQ(*checker, def.permissions);
  EXPECT_EQ(applied.permission_policy, std::nullopt);  // only the checker is set
  EXPECT_EQ(applied.model, "zhipu/glm");
  EXPECT_EQ(applied.max_tool_rounds, 3u);
  EXPECT_EQ(applied.prompt_slots->role, "role");
  EXPECT_EQ(applied.prompt_slots->extra, "You review code.");

  // The roles are swapped for the last round: the model is now unset and takes the definition's
  // "openai/sonnet", while the extra slot is now the caller's and must stay.
  mine.model.reset();
  mine.prompt_slots->extra = "mine";
  applied = apply_agent_definition(mine, def);
  EXPECT_EQ(applied.model, "openai/sonnet");
  EXPECT_EQ(applied.prompt_slots->extra, "mine");
}

}  // namespace
}  // namespace nyx::agent_api
