/*
 * Runs the whole prologue on a real async runtime and checks what it leaves behind: the events,
 * the system prompt, the message state, the log lines and the trajectory record. The fixture
 * supplies a loop with a fixed clock and a temporary workspace, and the tests add providers,
 * memory or scripted hooks before the run starts. Logs are captured because some branches, such as
 * hook intent against local detection, are told apart by their messages. A parameterized table at
 * the end crosses the three hooks with the five outcomes a hook can give.
 */
#include "core/agent/run_prologue.hpp"

#include <map>
#include <mutex>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "base/json/parser.hpp"
#include "base/log.hpp"
#include "base/time/rfc3339.hpp"
#include "core/agent/turn_context.hpp"
#include "core/context/env_block.hpp"
#include "core/context/host_context_provider_test_support.hpp"
#include "core/context/static_context_provider.hpp"
#include "core/hooks/hook_event.hpp"
#include "core/memory/agent_memory.hpp"
#include "core/rl_trajectory/recorder.hpp"
#include "core/tools/tool_context.hpp"
#include "memory/file_memory_store.hpp"
#include "testing/scoped_time_zone.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::agent {
namespace {

using context::ContextItem;
using context::ContextType;
using context::host_provider;

// The one moment the prologue sees: it gives the date in the golden system prompt and the time at
// which memories are scored.
const time::Timestamp kNow = time::parse_rfc3339("2025-03-01T10:00:00Z");

class FixedClock final : public host_env::Clock {
 public:
  std::string debug_name() const override { return "FixedClock"; }
  std::uint64_t now_ms() const override { return host_env::unix_millis(kNow); }
};

// A host's hooks: a scripted outcome per event kind (continue without data
// otherwise), or no answer at all for a kind marked hung.
class ScriptedHooks final : public hooks::HookExecutor {
 public:
  // Keyed by event type name, such as "pre_prompt". Fill this in before the run starts, since fire
  // reads it on a worker without taking the lock.
  std::map<std::string, hooks::HookResult> outcomes;
  std::string hung_kind;

  std::string debug_name() const override { return "ScriptedHooks"; }
  // The event is recorded before the hook hangs or answers, so a test can watch fired() to learn
  // that the run has reached a hook that will never return.
  boost::asio::awaitable<hooks::HookResult> fire(std::shared_ptr<const hooks::HookEvent> event) override {
    const std::string kind(hooks::hook_event_type_name(event->event_type()));
    {
      // The lock lives only in this inner block, so the mutex is not held while the coroutine is
      // suspended below.
      std::lock_guard lock(mu_);
      fired_.push_back(*event);
    }
    if (kind == hung_kind) {
      // Nobody else holds this token, so the wait cannot end by itself; only cancelling the run
      // gets the prologue past it.
      async::CancellationToken never;
      co_await never.cancelled();
    }
    auto it = outcomes.find(kind);
    co_return it == outcomes.end() ? hooks::HookResult{} : it->second;
  }

  // Returns a copy made under the lock, which lets the test thread poll while a worker is still
  // adding events.
  std::vector<hooks::HookEvent> fired() const {
    std::lock_guard lock(mu_);
    return fired_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<hooks::HookEvent> fired_;
};

// Members are destroyed in reverse order, so the scoped sink goes before the fixture's handle on
// the capture it writes to; keep logs declared ahead of sink.
class RunPrologueTest : public ::testing::Test {
 protected:
  async::Runtime rt{{.worker_threads = 2, .blocking_threads = 2}};
  nyx::testing::TempDir workspace{"nyx-prologue"};
  nyx::testing::TempDir memory_dir{"nyx-prologue-memory"};
  std::shared_ptr<log::CaptureSink> logs = std::make_shared<log::CaptureSink>();
  log::ScopedSink sink{logs};
  // Pins local time to UTC, so a date taken in local time does not depend on the machine: in a
  // zone 14 hours ahead, 10:00Z on March 1 is already midnight of March 2.
  nyx::testing::ScopedTimeZone tz{"UTC0"};

  // The least a prologue needs: a workspace and a clock. Hooks, providers, memory and guidelines
  // are left for each test to add.
  AgentLoop make_loop() {
    AgentLoop loop;
    loop.tool_context =
        std::make_shared<const tools::ToolContext>(tools::ToolContext::create(workspace.path()));
    loop.config.host_env = std::make_shared<const host_env::HostEnv>(
        host_env::HostEnv{std::make_shared<FixedClock>(), std::make_shared<host_env::SystemIdGenerator>()});
    return loop;
  }

  // Builds a real file store under memory_dir, blocking on the runtime for every write, so the
  // items are stored before the run starts. The failed recall test relies on the "mem" folder
  // chosen here.
  std::shared_ptr<memory::AgentMemory> memory_with(std::vector<std::string> contents) {
    auto store = rt.block_on(memory::FileMemoryStore::open(memory_dir / "mem", memory::DateClock::system()));
    auto memory = memory::AgentMemory::with_config(store, memory::MemoryConfig{});
    for (auto& c : contents) rt.block_on(memory->remember_item(memory::MemoryItem::create(std::move(c))));
    return memory;
  }

  // Message text and prompt start out the same; the text is copied first because the next line
  // moves the prompt away. Tests that need them to differ change one afterwards.
  static PrologueRequest request(std::string prompt) {
    PrologueRequest r;
    r.message_text = prompt;
    r.prompt = std::move(prompt);
    r.session_id = "s1";
    return r;
  }

  // Blocks the test thread until the prologue is done, so this cannot be used where the test has
  // to cancel halfway.
  RunPrologue run(AgentLoop loop, PrologueRequest req) {
    return rt.block_on(run_prologue(std::move(loop), std::move(req)));
  }

  // Compares the whole message and ignores level and fields, so rewording a log line in the
  // prologue breaks the tests that look for it.
  bool logged(std::string_view message) const {
    for (const auto& e : logs->events()) {
      if (e.message == message) return true;
    }
    return false;
  }
};

// Takes what is queued now and does not wait for more. That is enough after run, because the
// prologue awaits its sends before it returns.
std::vector<events::AgentEvent> drain(async::mpsc::Receiver<events::AgentEvent>& rx) {
  std::vector<events::AgentEvent> out;
  for (auto r = rx.try_recv(); r.value; r = rx.try_recv()) out.push_back(std::move(*r.value));
  return out;
}

TEST_F(RunPrologueTest, EventsOfARunWithProvidersAndMemories) {
  AgentLoop loop = make_loop();
  loop.config.context_providers = {host_provider("alpha", {"a"}), host_provider("beta", {"b"})};
  // Three memories stay under the recall limit of 5, so all of them can come back and each gets
  // its own event.
  loop.config.memory = memory_with(
      {"the parser rejects tabs", "parser tests live in tests/parse", "parser errors carry a line number"});
  // The channel is read only after the run, so it has to hold all 8 events. With room for fewer,
  // the prologue would wait for space that nobody frees.
  auto [tx, rx] = async::mpsc::channel<events::AgentEvent>(64);
  PrologueRequest req = request("why does the parser fail");
  req.event_tx = tx;
  const RunPrologue out = run(loop, req);

  const auto events = drain(rx);
  std::vector<std::string_view> tags;
  for (const auto& e : events) tags.push_back(e.tag());
  EXPECT_EQ(tags, (std::vector<std::string_view>{"agent_mode_changed", "agent_start", "context_resolving",
                                                 "memory_recalled", "memory_recalled", "memory_recalled",
                                                 "memories_searched", "context_resolved"}));
  // Stops the test here on a wrong count, since the checks below index up to events[7].
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events[1], events::AgentEvent(events::Start{"why does the parser fail"}));
  EXPECT_EQ(events[2], events::AgentEvent(events::ContextResolving{{"alpha", "beta"}}));
  const auto* searched = events[6].get_if<events::MemoriesSearched>();
  ASSERT_TRUE(searched);
  EXPECT_EQ(searched->query, std::optional<std::string>("why does the parser fail"));
  EXPECT_TRUE(searched->tags.empty());
  EXPECT_EQ(searched->result_count, 3u);
  const auto* recalled = events[3].get_if<events::MemoryRecalled>();
  ASSERT_TRUE(recalled);
  // Checks a word that all three memories share, so the test does not depend on which one ranks
  // first.
  EXPECT_TRUE(recalled->content.find("parser") != std::string::npos);
  const auto* resolved = events[7].get_if<events::ContextResolved>();
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->total_items, 5u);  // two provider items, three memories

  // Memories follow the provider items into the prompt; the user message ends the state.
  EXPECT_NE(out.system_prompt.find("<context type=\"Resource\">\nc\n</context>"), std::string::npos);
  EXPECT_NE(out.system_prompt.find("the parser rejects tabs"), std::string::npos);
  EXPECT_EQ(out.state.messages.back(), llm::Message::user("why does the parser fail"));
  EXPECT_FALSE(out.queue_forwarder.has_task());  // the loop has no session queue
}

// Compares the complete system prompt, so a change to any section, its order or its spacing shows
// up here.
TEST_F(RunPrologueTest, SystemPromptGolden) {
  // An empty file is enough: its presence alone brings in the Rust project hint expected below.
  workspace.write("Cargo.toml", "");
  AgentLoop loop = make_loop();
  // One plain tool and one with an mcp__ name; the expected prompt has the MCP section but lists
  // neither tool.
  loop.config.tools = {llm::ToolDefinition{"read", "", {}}, llm::ToolDefinition{"mcp__fs__stat", "", {}}};
  const std::string agents_source = "file://" + (loop.tool_context->workspace / "AGENTS.md").string();
  loop.config.context_providers = {std::make_shared<context::StaticContextProvider>(
      "agents_md", std::vector<ContextItem>{ContextItem::create("agents_md", ContextType::Resource,
                                                                "Run `cargo test` before committing.")
                                                .with_source(agents_source)
                                                .with_provenance("workspace_instructions")
                                                .with_priority(0.9f)
                                                .with_trust(0.9f)
                                                .with_freshness(1.0f)
                                                .with_relevance(1.0f)})};
  PrologueRequest req = request("add a flag");
  // Setting the style keeps the prompt's wording from choosing another one, which would change the
  // base prompt.
  req.style = prompts::AgentStyle::GeneralPurpose;
  const RunPrologue out = run(loop, req);

  // The order is base prompt, environment, MCP section, provider item and, last, the project hint.
  // Platform names come from the same helpers the code uses, so the text fits whatever system runs
  // the test.
  const std::string expected =
      loop.system_prompt_for_style(prompts::AgentStyle::GeneralPurpose) +
      fmt::format("\n\n<env>\nWorking directory: {}\nPlatform: {} ({})\nToday's date: 2025-03-01\n</env>",
                  loop.tool_context->workspace.string(), context::build_os_name(),
                  context::build_arch_name()) +
      "\n\n## MCP Tools\n\nExternal MCP tools are available on demand when relevant to the current request." +
      "\n\n<context source=\"" + agents_source +
      "\" type=\"Resource\">\nRun `cargo test` before committing.\n"
      "</context>" +
      "\n\n<context source=\"nyx://project-hint\" type=\"Resource\">\n## Project Context\n\nThis is a "
      "**Rust** "
      "project. Use `cargo build`, `cargo test`, `cargo clippy`, and `cargo fmt`. Prefer `anyhow` / "
      "`thiserror` "
      "for error handling. Follow the Microsoft Rust Guidelines (no panics in library code, async-first with "
      "Tokio).\n</context>";
  EXPECT_EQ(out.system_prompt, expected);
  // The base prompt is kept apart and must not pick up the sections added to the system prompt.
  EXPECT_EQ(out.base_system_prompt, loop.system_prompt_for_style(prompts::AgentStyle::GeneralPurpose));
}

TEST_F(RunPrologueTest, NoProvidersMeansNoIntentWorkButMemoriesStillCount) {
  AgentLoop loop = make_loop();
  auto hooks = std::make_shared<ScriptedHooks>();
  loop.config.hook_engine = hooks;
  loop.config.memory = memory_with({"the parser rejects tabs"});
  // The Cargo.toml written next would bring in the project hint, as in the golden test, so its
  // absence below is due to these guidelines.
  loop.config.prompt_slots.guidelines = "Keep changes small.";
  workspace.write("Cargo.toml", "");
  PrologueRequest req = request("explain the parser");
  // Only the message text is cleared; the prompt remains and still drives the memory recall.
  req.message_text = "";
  const RunPrologue out = run(loop, req);

  // A lone pre_prompt event shows that neither of the intent hooks ran, and the log check below
  // rules out local detection too.
  ASSERT_EQ(hooks->fired().size(), 1u);
  EXPECT_EQ(hooks::hook_event_type_name(hooks->fired()[0].event_type()), "pre_prompt");
  EXPECT_FALSE(logged("No intent from harness, using local keyword detection"));
  EXPECT_NE(out.system_prompt.find("<context source=\"memory://"), std::string::npos);
  EXPECT_EQ(out.system_prompt.find("nyx://project-hint"), std::string::npos);  // guidelines are set
  EXPECT_TRUE(out.state.messages.empty());                                     // no message text
}

// The run's start goes into the trajectory once the system prompt is built.
TEST_F(RunPrologueTest, TrajectoryStartRecordCarriesTheRunsPromptAndSystemPrompt) {
  AgentLoop loop = make_loop();
  loop.config.max_tool_rounds = 7;
  const auto log_path = memory_dir / "trajectory.jsonl";
  loop.config.trajectory_recorder = rl_trajectory::RlTrajectoryRecorder::from_config(
      rl_trajectory::RlTrajectoryConfig{log_path, rl_trajectory::kDefaultMaxTextBytes,
                                        rl_trajectory::RlTrajectoryMode::On, true},
      [](const std::string&) -> std::optional<std::string> { return std::nullopt; });
  PrologueRequest req = request("rename the parser");
  // The record counts these two messages and not the new prompt, which is why 2 is expected below
  // although the state ends with three.
  req.history = {llm::Message::user("earlier"), llm::Message::user("and later")};
  const RunPrologue out = run(loop, req);

  // Lines recorded on a worker reach the file from the blocking pool.
  loop.config.trajectory_recorder.flush();
  // Valid only after the flush above; before it the line may still be on its way to the file.
  const std::string text = memory_dir.read("trajectory.jsonl");
  ASSERT_FALSE(text.empty());
  // The first newline must also be the last character, which means exactly one complete line was
  // written.
  ASSERT_EQ(text.find('\n'), text.size() - 1) << "one record: " << text;
  const json::Value record = json::parse(text);
  EXPECT_EQ(record["event_type"], "execution_start");
  EXPECT_EQ(record["session_id"], "s1");
  const json::Value& payload = record["payload"];
  EXPECT_EQ(payload["prompt"]["text"], "rename the parser");
  EXPECT_EQ(payload["system_prompt"]["text"], out.system_prompt);
  EXPECT_EQ(payload["history_message_count"], 2);
  EXPECT_EQ(payload["max_tool_rounds"], 7);
  EXPECT_EQ(payload["workspace"], workspace.path().string());
}

TEST_F(RunPrologueTest, AFailedMemoryRecallIsAWarningAndCostsOnlyTheMemories) {
  AgentLoop loop = make_loop();
  loop.config.memory = memory_with({"the parser rejects tabs"});
  // The recalled item's file no longer parses.
  for (const auto& e : std::filesystem::directory_iterator(memory_dir / "mem" / "items")) {
    // Cuts the stored item down to an opening brace, so reading it fails with the parse error
    // checked below. The path is made relative because write works from the directory's root.
    memory_dir.write(std::filesystem::relative(e.path(), memory_dir.path()), "{");
  }
  auto [tx, rx] = async::mpsc::channel<events::AgentEvent>(64);
  PrologueRequest req = request("why does the parser fail");
  req.event_tx = tx;
  const RunPrologue out = run(loop, req);

  std::vector<log::CaptureSink::Captured> warnings;
  for (auto& e : logs->events()) {
    if (e.level == log::Level::Warn) warnings.push_back(std::move(e));
  }
  // Exactly one warning: the failure is reported once and no other step complains.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "Failed to recall memory context");
  EXPECT_EQ(warnings[0].target, kTurnContextLogTarget);
  ASSERT_NE(warnings[0].field("error"), nullptr);
  EXPECT_EQ(log::field_text(*warnings[0].field("error")), "EOF while parsing an object at line 1 column 1");
  std::vector<std::string_view> tags;
  const auto events = drain(rx);
  for (const auto& e : events) tags.push_back(e.tag());
  // Neither memory_recalled nor memories_searched is sent after a failure, yet context_resolved
  // still follows.
  EXPECT_EQ(tags, (std::vector<std::string_view>{"agent_mode_changed", "agent_start", "context_resolved"}));
  EXPECT_EQ(out.system_prompt.find("memory://"), std::string::npos);
  EXPECT_EQ(out.state.messages.back(), llm::Message::user("why does the parser fail"));
}

// Each round hangs the run at one place, cancels it there and expects a finished prologue without
// that step's result. If cancelling did not end the wait, the test would hang at the join.
TEST_F(RunPrologueTest, CancellationEndsWaitsForHungHooksAndProviders) {
  for (const std::string hung : {"pre_prompt", "provider"}) {
    AgentLoop loop = make_loop();
    auto hooks = std::make_shared<ScriptedHooks>();
    if (hung == "pre_prompt") hooks->hung_kind = hung;
    loop.config.hook_engine = hooks;
    async::CancellationToken never;
    auto provider = host_provider("hung", {"a"});
    // Gated on a token that is never cancelled, the provider cannot answer, so only the run's own
    // token can end the query.
    if (hung == "provider") provider->gated(never);
    loop.config.context_providers = {provider};
    auto [tx, rx] = async::mpsc::channel<events::AgentEvent>(64);
    PrologueRequest req = request("explain the parser");
    req.event_tx = tx;
    // The loop and request are passed as copies, so the test keeps its request and can cancel the
    // run through its token.
    auto prologue = rt.spawn(run_prologue(loop, req));
    // Waits until the run is really stuck at the chosen step. Cancelling sooner would end an
    // earlier wait and leave the intended one untested.
    if (hung == "provider") {
      while (provider->queries().empty()) std::this_thread::yield();
    } else {
      while (hooks->fired().empty()) std::this_thread::yield();
    }
    req.cancel_token.cancel();
    const RunPrologue out = rt.block_on(prologue.join());
    EXPECT_EQ(out.effective_prompt, "explain the parser") << hung;
    // The workspace holds no files in this test, so no project hint adds a context block either.
    EXPECT_EQ(out.system_prompt.find("<context"), std::string::npos) << hung;
    EXPECT_EQ(out.state.messages.back(), llm::Message::user("explain the parser")) << hung;
  }
}

// The hook-outcome table: each hook answering each outcome, the other hooks
// answering continue without data.
enum class Hook { PrePrompt, IntentDetection, PreContextPerception };
// The order matters: case_name uses the numeric value as an index into its name table, so a new
// outcome has to be added at the same place there.
enum class Outcome { Continue, Block, Retry, Skip, Escalate };

// These names serve twice, as the key of the scripted outcome and as the first part of the test
// name.
const char* kind_of(Hook h) {
  switch (h) {
    case Hook::PrePrompt: return "pre_prompt";
    case Hook::IntentDetection: return "intent_detection";
    case Hook::PreContextPerception: return "pre_context_perception";
  }
  return "";
}

// Only a continue depends on the hook, as each one gets data in its own shape; the other four
// outcomes are the same for all hooks.
hooks::HookResult outcome_for(Hook hook, Outcome outcome) {
  switch (outcome) {
    case Outcome::Continue:
      switch (hook) {
        case Hook::PrePrompt:
          return {hooks::HookResult::Continue{json::Value{{"prompt", "explain the lexer"}}}};
        case Hook::IntentDetection:
          return {hooks::HookResult::Continue{
              json::Value{{"detected_intent", "debug_session"}, {"confidence", 0.9}}}};
        case Hook::PreContextPerception:
          // The prologue does not read data from this hook, so this must act like a plain
          // continue.
          return {hooks::HookResult::Continue{json::Value{{"intent", "ignored"}}}};
      }
      break;
    case Outcome::Block: return {hooks::HookResult::Block{"no"}};
    case Outcome::Retry: return {hooks::HookResult::Retry{10}};
    case Outcome::Skip: return {hooks::HookResult::Skip{}};
    case Outcome::Escalate: return {hooks::HookResult::Escalate{"look", std::nullopt}};
  }
  return {};
}

// Builds names such as "pre_prompt_block". GoogleTest wants them unique and made of letters,
// digits and underscores.
std::string case_name(const ::testing::TestParamInfo<std::tuple<Hook, Outcome>>& info) {
  static constexpr const char* kOutcomes[] = {"continue", "block", "retry", "skip", "escalate"};
  return std::string(kind_of(std::get<0>(info.param))) + "_" +
         kOutcomes[static_cast<int>(std::get<1>(info.param))];
}

class HookOutcomeTable : public RunPrologueTest,
                         public ::testing::WithParamInterface<std::tuple<Hook, Outcome>> {};

// The expectations are computed from the hook and the outcome, so one body covers the full table.
// Retry, skip and escalate must leave the run as a continue without data would.
TEST_P(HookOutcomeTable, EffectOnTheRun) {
  const auto [hook, outcome] = GetParam();
  const bool continues = outcome == Outcome::Continue;
  const bool blocks = outcome == Outcome::Block;

  AgentLoop loop = make_loop();
  auto hooks = std::make_shared<ScriptedHooks>();
  hooks->outcomes[kind_of(hook)] = outcome_for(hook, outcome);
  loop.config.hook_engine = hooks;
  auto provider = host_provider("docs", {"a"});
  loop.config.context_providers = {provider};
  const RunPrologue out = run(loop, request("explain the parser"));

  const bool replaced = hook == Hook::PrePrompt && continues;
  EXPECT_EQ(out.effective_prompt, replaced ? "explain the lexer" : "explain the parser");
  // The user message keeps the caller's words even when the hook has replaced the effective
  // prompt.
  EXPECT_EQ(out.state.messages.back(), llm::Message::user("explain the parser"));

  // intent_detection: only readable data decides; a block is logged; otherwise local detection.
  const bool hook_intent = hook == Hook::IntentDetection && continues;
  EXPECT_EQ(logged("Intent detected by hook"), hook_intent);
  EXPECT_EQ(logged("Intent detection blocked by hook"), hook == Hook::IntentDetection && blocks);
  // Local detection steps in for every case except a usable intent from the hook, and so also
  // after an intent_detection block.
  EXPECT_EQ(logged("No intent from harness, using local keyword detection"), !hook_intent);
  EXPECT_TRUE(logged("Context perception intent detected, firing hook"));

  std::vector<std::string> kinds;
  std::string perceived_intent;
  for (const auto& e : hooks->fired()) {
    kinds.emplace_back(hooks::hook_event_type_name(e.event_type()));
    if (const auto* p = std::get_if<hooks::PreContextPerceptionEvent>(&e.payload))
      perceived_intent = p->intent;
  }
  // All three hooks fire in every case: a block by one of the first two does not keep the later
  // ones from being asked.
  EXPECT_EQ(kinds, (std::vector<std::string>{"pre_prompt", "intent_detection", "pre_context_perception"}));
  // Local detection finds "understand" for both "explain the parser" and "explain the lexer", so a
  // replaced prompt does not change this value.
  EXPECT_EQ(perceived_intent, hook_intent ? "debug_session" : "understand");

  // pre_context_perception: only a block keeps the providers from being asked.
  const bool skipped = hook == Hook::PreContextPerception && blocks;
  EXPECT_EQ(logged("Context perception blocked by hook"), skipped);
  // Must stop the test on a wrong count, because the next line reads the first query.
  ASSERT_EQ(provider->queries().size(), skipped ? 0u : 1u);
  if (!skipped) EXPECT_EQ(provider->queries()[0].query, out.effective_prompt);
}

// Three hooks times five outcomes give 15 tests.
INSTANTIATE_TEST_SUITE_P(
    AllHooksAllOutcomes, HookOutcomeTable,
    ::testing::Combine(::testing::Values(Hook::PrePrompt, Hook::IntentDetection, Hook::PreContextPerception),
                       ::testing::Values(Outcome::Continue, Outcome::Block, Outcome::Retry, Outcome::Skip,
                                         Outcome::Escalate)),
    case_name);

}  // namespace
}  // namespace nyx::agent
