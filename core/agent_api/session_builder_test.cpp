/*
 * Builds sessions from differing options and workspaces and checks what the finished session
 * holds: tools, bounds, context providers, skills and the loop settings made for a run. Most cases
 * go through the fixture's open(), while the AGENTS.md table creates a session on a fresh
 * directory per row and the MCP case builds the capabilities alone. Two views of the tools matter
 * here: the live executor, which can still gain tools, and the snapshot in agent_config, which
 * stays as it was taken. Files have to be in place before a session is opened, because
 * instructions and skill directories are read during the build.
 */
#include "core/agent_api/session_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "base/log.hpp"
#include "core/agent_api/agent_loop_runtime.hpp"
#include "core/agent_api/agent_sessions.hpp"
#include "core/agent_api/session_close.hpp"
#include "core/agent_api/session_test_fixture.hpp"
#include "core/context/context_provider.hpp"
#include "core/context/context_query.hpp"
#include "core/hooks/hook_engine.hpp"
#include "core/mcp/manager.hpp"
#include "core/store/memory_session_store.hpp"
#include "core/subagent_task_tracker/in_memory_subagent_task_tracker.hpp"
#include "core/tools/tool_executor.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::agent_api {
namespace {

// Creates the parent directories first, since an ofstream does not make them. The stream is a
// temporary, so it is flushed and closed before put returns and a session built next reads the
// whole text.
void put(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// A set drops order and duplicates, so the tests that use it check membership only and would not
// notice a tool defined twice.
std::set<std::string> names(const std::vector<llm::ToolDefinition>& defs) {
  std::set<std::string> out;
  for (const auto& d : defs) out.insert(d.name);
  return out;
}

class SessionBuildTest : public SessionTest {
 protected:
  // Queries only the "agents_md" provider. The result is empty when the session has no such
  // provider, so an absent file and a provider without items look alike here; the table test tells
  // them apart by the number of providers.
  std::vector<context::ContextItem> context_items(const AgentSession& s) {
    std::vector<context::ContextItem> items;
    for (const auto& p : s.agent_config.context_providers) {
      if (p->name() != "agents_md") continue;
      auto result = rt.block_on(p->query(context::ContextQuery::create("q")));
      items.insert(items.end(), result.items.begin(), result.items.end());
    }
    return items;
  }
};

TEST_F(SessionBuildTest, ToolSetFollowsTheWorkspaceAndManualDelegation) {
  auto s = open();
  const auto live = names(s->tool_executor->definitions());
  for (const char* name : {"read", "ls", "write", "edit", "patch", "bash", "grep", "glob", "generate_object",
                           "search_skills", "Skill", "task", "parallel_task"}) {
    EXPECT_TRUE(live.contains(name)) << name;
  }
  // The loop settings keep the snapshot taken before the skill tools came.
  const auto snapshot = names(s->agent_config.tools);
  // generate_object is in the snapshot and in the live set, while the two skill tools are in the
  // live set alone. This pins the order of the build: moving the snapshot after the skill tools
  // would break the next two checks.
  EXPECT_TRUE(snapshot.contains("generate_object"));
  EXPECT_FALSE(snapshot.contains("Skill"));
  EXPECT_FALSE(snapshot.contains("search_skills"));

  // Switching manual delegation off must take away exactly the two task tools. generate_object is
  // checked again to show that the rest of the set survives, and the flag must also reach the loop
  // settings.
  SessionOptions no_delegation;
  no_delegation.manual_delegation_enabled = false;
  auto plain = open(std::move(no_delegation));
  const auto tools = names(plain->tool_executor->definitions());
  EXPECT_FALSE(tools.contains("task"));
  EXPECT_FALSE(tools.contains("parallel_task"));
  EXPECT_TRUE(tools.contains("generate_object"));
  EXPECT_FALSE(plain->agent_config.auto_delegation.allow_manual_delegation);
}

TEST_F(SessionBuildTest, LimitsComeFromTheOptionsOrTheirDefaults) {
  auto s = open();
  // With no options given, each bound has a default. The byte bound is 16 MiB: 16 * 1024 * 1024 =
  // 16,777,216.
  EXPECT_EQ(s->tool_executor->registry()->artifact_store().max_artifacts(), 256u);
  EXPECT_EQ(s->tool_executor->registry()->artifact_store().max_bytes(), 16'777'216u);
  EXPECT_EQ(s->trace_sink.max_events(), 8192u);
  EXPECT_EQ(s->task_tracker->max_terminal_tasks(), 512u);
  EXPECT_EQ(s->agent_config.auto_compact_threshold, 0.80f);

  SessionOptions o;
  o.artifact_store_limits = ArtifactStoreLimits{3, 4096};
  // Limits that are given replace the defaults as a whole. An unset bound then means no bound, so
  // the trace sink goes from 8192 events to nullopt and the tracker from 512 tasks to nullopt,
  // even though another field is set on the next line.
  o.retention_limits = RetentionLimits{};  // given, with every bound unset
  o.retention_limits->max_runs_retained = 2;
  o.auto_compact_threshold = 0.5f;
  auto bounded = open(std::move(o));
  EXPECT_EQ(bounded->tool_executor->registry()->artifact_store().max_artifacts(), 3u);
  EXPECT_EQ(bounded->tool_executor->registry()->artifact_store().max_bytes(), 4096u);
  EXPECT_EQ(bounded->trace_sink.max_events(), std::nullopt);
  EXPECT_EQ(bounded->task_tracker->max_terminal_tasks(), std::nullopt);
  EXPECT_EQ(bounded->agent_config.auto_compact_threshold, 0.5f);
}

TEST_F(SessionBuildTest, ProjectInstructionsComeFromAgentsMdInsideTheWorkspace) {
  testing::TempDir outside;
  outside.write("AGENTS.md", "secret instructions from elsewhere");
  // One workspace layout and its outcome. An empty `content` means the session gets no
  // instructions provider at all, and `warns` says whether the build also logs that it skipped the
  // file.
  struct Row {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    std::optional<std::string> content;  // of the one item, when there is one
    bool warns = false;
  };
  // Blank text counts as no instructions, but text that is kept is not trimmed: the row with two
  // leading spaces expects them, and the final newline, after the heading.
  const std::vector<Row> rows = {
      {"absent", [](const auto&) {}, std::nullopt},
      {"directory", [](const auto& ws) { std::filesystem::create_directory(ws / "AGENTS.md"); },
       std::nullopt},
      {"blank", [](const auto& ws) { put(ws / "AGENTS.md", " \n\t \n"); }, std::nullopt},
      {"three words", [](const auto& ws) { put(ws / "AGENTS.md", "  Run the tests\n"); },
       "# Project Instructions (AGENTS.md)\n\n  Run the tests\n"},
      {"link inside",
       [](const auto& ws) {
         // The link's target is relative, so it resolves from the directory holding the link and
         // stays in the workspace. The file is written beneath the root and its text is taken as
         // if it stood in AGENTS.md itself.
         put(ws / "docs/rules.md", "be brief");
         std::filesystem::create_symlink("docs/rules.md", ws / "AGENTS.md");
       },
       "# Project Instructions (AGENTS.md)\n\nbe brief"},
      {"link outside",
       [&](const auto& ws) { std::filesystem::create_symlink(outside / "AGENTS.md", ws / "AGENTS.md"); },
       std::nullopt, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new directory for each row keeps one row's AGENTS.md from being seen by the next; the
    // fixture's own workspace is not used.
    testing::TempDir ws;
    row.make(ws.path());
    auto sink = std::make_shared<log::CaptureSink>();
    std::shared_ptr<AgentSession> s;
    {
      // The sink is in force only while the session is built, so the warnings counted below come
      // from the build and not from the later query.
      log::ScopedSink scoped(sink);
      s = rt.block_on(create_session_async(agent, ws.path().string(), std::nullopt));
    }
    const auto& providers = s->agent_config.context_providers;
    ASSERT_FALSE(providers.empty());
    // The skills catalog is there in every row and comes last, so an instructions provider, when
    // there is one, stands before it.
    EXPECT_EQ(providers.back()->name(), "skills_catalog");
    const auto items = context_items(*s);
    // Two providers with instructions, one without: a missing, blank or refused file adds no
    // provider, rather than one that returns nothing.
    EXPECT_EQ(providers.size(), row.content ? 2u : 1u);
    if (row.content) {
      ASSERT_EQ(items.size(), 1u);
      EXPECT_EQ(items[0].id, "agents_md");
      EXPECT_EQ(items[0].content, *row.content);
      // The workspace is canonicalised by the build, so the expected path must be too, or the
      // check fails where the temporary directory is reached through a link. For the inner link
      // the source still names AGENTS.md, not docs/rules.md.
      EXPECT_EQ(items[0].source, "file://" + (std::filesystem::canonical(ws.path()) / "AGENTS.md").string());
      EXPECT_FLOAT_EQ(items[0].relevance, 0.95f);
      EXPECT_FLOAT_EQ(items[0].trust(), 0.95f);
      EXPECT_FLOAT_EQ(items[0].priority(), 0.95f);
      EXPECT_EQ(items[0].context_type, context::ContextType::Resource);
    }
    std::size_t warnings = 0;
    for (const auto& e : sink->events()) {
      // Matches the exact message. Only the link that leaves the workspace warns; an absent file,
      // a directory and a blank file are passed over silently.
      if (e.message == "Failed to read AGENTS.md - skipping") ++warnings;
    }
    EXPECT_EQ(warnings, row.warns ? 1u : 0u);
  }
}

// Directories given to with_skills_from_dir are read at the build: one in
// the workspace beneath its root, so a link there to a file outside brings
// nothing; one outside the workspace as before.
TEST_F(SessionBuildTest, SkillDirectoriesInsideTheWorkspaceAreWalkedBeneathItsRoot) {
  testing::TempDir outside;
  const auto skill = [](std::string_view name) { return fmt::format("---\nname: {}\n---\nbody\n", name); };
  outside.write("leak.md", skill("leaked"));
  outside.write("extra/SKILL.md", skill("external"));
  workspace.write("skills/own/SKILL.md", skill("own"));
  // Both links lead to the skill "leaked": this one straight to its file, the next through the
  // directory that holds it.
  std::filesystem::create_symlink(outside / "leak.md", workspace / "skills/leak.md");
  std::filesystem::create_directory_symlink(outside.path(), workspace / "skills/out");
  // A plain file given as a skill directory makes the load fail, which must cost the session only
  // that entry.
  const auto not_a_dir = workspace.write("plain.md", "x");

  auto sink = std::make_shared<log::CaptureSink>();
  std::shared_ptr<AgentSession> s;
  {
    log::ScopedSink scoped(sink);
    s = open(SessionOptions{}
                 .with_skills_from_dir(workspace / "skills")
                 .with_skills_from_dir(outside / "extra")
                 .with_skills_from_dir(not_a_dir));
  }
  // "leaked" is missing although two links reach it, while "external" is loaded because its
  // directory was named directly. The list is in name order, not in the order the directories were
  // given.
  EXPECT_EQ(s->agent_config.skill_registry->list(), (std::vector<std::string>{"external", "own"}));
  std::vector<std::string> failed;
  for (const auto& e : sink->events()) {
    if (e.message == "Failed to load skills from directory \u2014 continuing without them")
      failed.push_back(log::field_text(*e.field("dir")));
  }
  // Only the plain file is reported as a failed directory. The links are left out without this
  // message, and their directory still yields "own".
  EXPECT_EQ(failed, std::vector<std::string>{not_a_dir.string()});
}

TEST_F(SessionBuildTest, ThreeWordsCountThreeTokens) {
  workspace.write("AGENTS.md", "Run the tests");
  // The temporary session lives until the end of this statement, and the items are copies, so they
  // outlast it.
  auto items = context_items(*open());
  ASSERT_EQ(items.size(), 1u);
  // The count covers the file's own text. The item's content also carries the heading line, whose
  // words are not among the three.
  EXPECT_EQ(items[0].token_count, 3u);
}

TEST_F(SessionBuildTest, McpToolsAreGroupedPerSourceAndBoundToItsManager) {
  SessionOptions o;
  o.session_id = "s";
  auto resolved = rt.block_on(ResolvedSessionConfig::resolve(std::move(o), agent, workspace.path()));
  auto tool = [](std::string name, std::string description) {
    mcp::McpTool t;
    t.name = std::move(name);
    t.description = std::move(description);
    t.input_schema = json::Value::object();
    return t;
  };
  auto a = std::make_shared<mcp::McpManager>();
  auto b = std::make_shared<mcp::McpManager>();
  // The two "srv" entries of the first source are deliberately not adjacent, so grouping has to
  // gather them by server name. Both sources offer srv/t1, which sets up the clash checked below.
  std::vector<ResolvedMcpSource> sources = {
      {{{"srv", tool("t1", "A")}, {"other", tool("t2", "A")}, {"srv", tool("t3", "A")}}, a},
      {{{"srv", tool("t1", "B")}}, b},
  };
  // The capabilities are built from a pointer to `resolved`, so it has to stay alive across this
  // call.
  auto caps = build_session_capabilities({sources, agent, workspace.path(), resolved.llm_client, &resolved});
  const auto& registry = *caps.tool_executor->registry();
  ASSERT_TRUE(registry.get("mcp__srv__t1"));
  // Tools are registered as mcp__server__tool, so srv/t1 from both sources meets under one name
  // and the later source wins. The clash is settled per tool: t3, which only the first source has,
  // keeps its "A".
  EXPECT_EQ(registry.get("mcp__srv__t1")->description(), "B");  // the later source's server
  EXPECT_EQ(registry.get("mcp__srv__t3")->description(), "A");
  EXPECT_EQ(registry.get("mcp__other__t2")->description(), "A");
  EXPECT_TRUE(names(caps.tool_definitions).contains("mcp__srv__t3"));
}

TEST_F(SessionBuildTest, EachRunLoopSeesTheSessionAsItIsNow) {
  auto host_hooks = std::make_shared<hooks::HookEngine>();
  SessionOptions o;
  o.hook_executor = host_hooks;
  auto s = open(std::move(o));
  EXPECT_EQ(s->lane_queue, nullptr);
  EXPECT_TRUE(SessionView(*s).history().empty());

  auto loop = build_agent_loop(*s);
  // A host's hook executor is used by the loop as it is. Without a session store there is no
  // checkpoint sink, and without a queue configuration no command queue.
  EXPECT_EQ(loop.config.hook_engine, host_hooks);
  EXPECT_EQ(loop.checkpoint_sink, nullptr);
  EXPECT_EQ(loop.command_queue, nullptr);
  EXPECT_EQ(loop.tool_executor, s->tool_executor);
  EXPECT_FALSE(loop.run_id);

  // A tool added to the live session reaches the next run, not the settings.
  auto extra = s->tool_executor->registry()->get("read");
  // Wraps the "read" tool under a name of its own, so that registering it adds a tool instead of
  // replacing one. `inner` must be set before the tool is executed.
  struct Renamed final : tools::Tool {
    std::shared_ptr<tools::Tool> inner;
    std::string name() const override { return "extra_tool"; }
    std::string description() const override { return "x"; }
    json::Value parameters() const override { return json::Value::object(); }
    boost::asio::awaitable<tools::ToolOutput> execute(json::Value a, tools::ToolContext c) const override {
      co_return co_await inner->execute(std::move(a), std::move(c));
    }
  };
  auto renamed = std::make_shared<Renamed>();
  renamed->inner = extra;
  s->tool_executor->register_dynamic_tool(renamed);
  EXPECT_TRUE(names(build_agent_loop(*s).config.tools).contains("extra_tool"));
  EXPECT_FALSE(names(s->agent_config.tools).contains("extra_tool"));

  SessionOptions stored;
  stored.session_store = std::make_shared<store::MemorySessionStore>();
  // A default configuration is enough to give the session a lane queue; leaving the option unset,
  // as above, gives none.
  stored.queue_config = queue::SessionQueueConfig{};
  auto persisted = open(std::move(stored));
  ASSERT_NE(persisted->lane_queue, nullptr);
  auto persisted_loop = build_agent_loop(*persisted);
  EXPECT_NE(persisted_loop.checkpoint_sink, nullptr);
  EXPECT_EQ(persisted_loop.command_queue, persisted->lane_queue);
  // With no host executor given, the loop falls back on the session's own hook engine.
  EXPECT_EQ(persisted_loop.config.hook_engine, persisted->hook_engine);
  // This session has a lane queue, so it is closed while the runtime can still run the shutdown
  // and the drain.
  rt.block_on(persisted->close_handle->close());
}

}  // namespace
}  // namespace nyx::agent_api
