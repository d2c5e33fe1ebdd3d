/*
 * Checks how a run gathers context from its providers, lays out its system prompt and reports a
 * finished turn. The tests drive the coroutines on a two-worker runtime while a capture sink
 * collects the log, so results and warnings can both be compared exactly. Cancellation tokens act
 * as gates on scripted providers, which fixes the order of their answers without timed sleeps. The
 * remaining tests compare prompt text and the order of assembled items.
 */
#include "core/agent/turn_context.hpp"

#include "core/context/env_block.hpp"
#include "core/context/host_context_provider_test_support.hpp"

#include <atomic>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/time/rfc3339.hpp"
#include "core/context/env_block.hpp"
#include "testing/scoped_time_zone.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::agent {
namespace {

using context::ContextItem;
using context::ContextResult;
using context::ContextType;
using context::host_provider;
using context::HostProvider;

std::vector<std::string> providers_of(const std::vector<ContextResult>& results) {
  std::vector<std::string> names;
  for (const auto& r : results) names.push_back(r.provider);
  return names;
}

// Members are built in declaration order: `sink` takes `logs`, so it must stay below it. Teardown
// runs in reverse, so capturing ends before the log store and the runtime go.
class TurnContextTest : public ::testing::Test {
 protected:
  async::Runtime rt{{.worker_threads = 2}};
  std::shared_ptr<log::CaptureSink> logs = std::make_shared<log::CaptureSink>();
  log::ScopedSink sink{logs};

  // Joins target and message with one space, so an expected string pins both. Events of other
  // levels are left out and cannot upset an exact comparison.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& e : logs->events()) {
      if (e.level == log::Level::Warn) out.push_back(e.target + " " + e.message);
    }
    return out;
  }
};

TEST_F(TurnContextTest, ResultsKeepProviderOrderAndAFailureCostsOneWarning) {
  async::CancellationToken release_first;
  auto first = host_provider("first", {"a"});
  first->gated(release_first);
  auto failing = host_provider("failing", {"x"});
  failing->failing();
  auto empty = host_provider("empty", {});
  auto last = host_provider("last", {"z"});

  async::CancellationToken run;
  // Spawned rather than blocked on, because this same thread has to open the gate later; waiting
  // here for the result would never end.
  auto resolving =
      rt.spawn(resolve_context({first, failing, empty, last}, "fix the parser", std::nullopt, run));
  // The others finish first; the slow first provider still comes first.
  while (last->queries().empty() || failing->queries().empty()) std::this_thread::yield();
  // Cancelling serves as the signal to go on. `run` is a separate token that never fires in this
  // test, so the resolution itself is not abandoned.
  release_first.cancel();
  const auto results = rt.block_on(resolving.join());

  // "empty" answered without items and is dropped in silence, while "failing" is dropped at the
  // cost of one warning.
  EXPECT_EQ(providers_of(results), (std::vector<std::string>{"first", "last"}));
  EXPECT_EQ(warnings(),
            (std::vector<std::string>{
                "nyx_code_core::agent::turn_context Context provider 'failing' failed: query failed"}));
  // The failing provider is checked too: its query is recorded although it then fails.
  for (const auto& p : {first, failing, empty, last}) {
    ASSERT_EQ(p->queries().size(), 1u);
    EXPECT_EQ(p->queries()[0].query, "fix the parser");
    // The field is optional, so comparing with an engaged "" tells an empty id from an absent one;
    // nullopt would fail here.
    EXPECT_EQ(p->queries()[0].session_id, std::optional<std::string>(""));
    EXPECT_EQ(p->queries()[0].max_results, 10u);
  }
}

// An empty provider list must finish by itself, as this token never fires.
TEST_F(TurnContextTest, NoProvidersAskNobody) {
  EXPECT_TRUE(rt.block_on(resolve_context({}, "p", "s1", async::CancellationToken())).empty());
  EXPECT_TRUE(logs->events().empty());
}

TEST_F(TurnContextTest, AProviderThatNeverAnswersEndsWithTheRun) {
  // Nothing cancels this token, so "hung" stays behind its gate for the whole test.
  async::CancellationToken never;
  auto hung = host_provider("hung", {"a"});
  hung->gated(never);
  auto quick = host_provider("quick", {"b"});

  async::CancellationToken run;
  auto resolving = rt.spawn(resolve_context({hung, quick}, "p", "s1", run));
  while (hung->queries().empty()) std::this_thread::yield();
  // Fired only once "hung" has its query, so the cancellation meets a resolution under way and not
  // one that has yet to start.
  run.cancel();
  // The answer of "quick" is given up as well, even if it was ready: a cancelled run gets no
  // partial context.
  EXPECT_TRUE(rt.block_on(resolving.join()).empty());
  // Abandoning a query does not count as a provider failure.
  EXPECT_TRUE(warnings().empty());
}

TEST_F(TurnContextTest, TurnCompleteTellsEveryProviderOnlyForSessionRuns) {
  auto good = host_provider("good", {});
  auto bad = host_provider("bad", {});
  bad->failing();
  rt.block_on(
      notify_turn_complete({good, bad}, "s1", "the prompt", "the answer", async::CancellationToken()));
  EXPECT_EQ(good->told(), (std::vector<std::string>{"s1|the prompt|the answer"}));
  // The failing provider notes the call before it throws, which shows that it was told.
  EXPECT_EQ(bad->told().size(), 1u);
  EXPECT_EQ(warnings(), (std::vector<std::string>{"nyx_code_core::agent::turn_context Context provider 'bad' "
                                                  "on_turn_complete failed: cannot learn"}));

  rt.block_on(notify_turn_complete({good}, std::nullopt, "p", "a", async::CancellationToken()));
  // Still the one entry from the first call; the run without a session id added none.
  EXPECT_EQ(good->told().size(), 1u);
}

TEST_F(TurnContextTest, SystemPromptLayout) {
  // The environment block holds a local date, so the zone is pinned: 10:00 UTC is March 1 here but
  // already March 2 at UTC+14.
  nyx::testing::ScopedTimeZone tz{"UTC0"};
  const auto now = time::parse_rfc3339("2025-03-01T10:00:00Z");
  // The expected block comes from the renderer itself, so this test pins only what surrounds it.
  const std::string env = context::render_env_block("/w", now);
  context::ContextAssembly assembly;
  assembly.items = {ContextItem::create("i", ContextType::Skill, "catalog")};

  EXPECT_EQ(build_augmented_system_prompt_with_base("BASE", {}, "/w", false, now), "BASE\n\n" + env);
  // An empty base takes its separator with it: the prompt starts at the block, not at a blank
  // line.
  EXPECT_EQ(build_augmented_system_prompt_with_base("", {}, "/w", false, now), env);
  EXPECT_EQ(build_augmented_system_prompt_with_base("BASE", assembly, "/w", true, now),
            "BASE\n\n" + env +
                "\n\n## MCP Tools\n\nExternal MCP tools are available on demand when relevant to the current "
                "request.\n\n<context type=\"Skill\">\ncatalog\n</context>");

  auto tools = [](std::string name) { return std::vector<llm::ToolDefinition>{{std::move(name), "", {}}}; };
  EXPECT_TRUE(has_mcp_tools(tools("mcp__server__read")));
  // Near misses: a single underscore, names shorter than the prefix, and the prefix away from the
  // start.
  for (const char* name : {"mcp_server", "mcp_", "mcp", "read_mcp__x"})
    EXPECT_FALSE(has_mcp_tools(tools(name))) << name;
}

TEST_F(TurnContextTest, ProjectHintJoinsTheAssemblyUnlessGuidelinesAreSet) {
  nyx::testing::TempDir root("nyx-ctx");
  root.write("Cargo.toml", "");
  // The marker file is there, so the empty hint comes from the guidelines flag alone.
  EXPECT_EQ(rt.block_on(project_hint_for_run(true, root.path())), "");
  const std::string hint = rt.block_on(project_hint_for_run(false, root.path()));
  ASSERT_TRUE(hint.starts_with("## Project Context\n\nThis is a **Rust** project."));

  ContextResult memory;
  memory.provider = "memory";
  memory.add_item(ContextItem::create("m1", ContextType::Memory, "remembered").with_source("memory://m1"));
  const auto assembly = assemble_context_results({memory}, hint);
  ASSERT_EQ(assembly.items.size(), 2u);
  EXPECT_EQ(assembly.items[0].source, "nyx://project-hint");  // 0.9 + scores outranks a bare memory
  // An empty hint adds no item of its own, which leaves just the memory.
  EXPECT_EQ(assemble_context_results({memory}, "").items.size(), 1u);
}

}  // namespace
}  // namespace nyx::agent
