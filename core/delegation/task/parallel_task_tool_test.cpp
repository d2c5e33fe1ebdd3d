// Fan-outs through the parallel_task tool over a model that answers by the
// task's prompt: argument reading, the outcome rules, early return and
// time-out, the width limit, the permit wait and the retry of read-only
// branches on a manual clock.
#include "core/delegation/task/parallel_task_tool.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/json/parser.hpp"
#include "core/delegation/task/parallel_execution.hpp"
#include "core/delegation/task/parallel_params.hpp"
#include "core/delegation/task/parallel_retry.hpp"
#include "core/delegation/task/parallel_task_test_support.hpp"
#include "core/delegation/task/result_projection/source_anchor_budget.hpp"
#include "core/subagent/agent_registry.hpp"
#include "core/tools/tool_context.hpp"
#include "testing/eventually.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::tools::task {
namespace {

using test::RoutedLlmClient;
using B = RoutedLlmClient::Behaviour;

// One entry for the `tasks` array, with the three fields the definition lists as required; only
// the agent and the prompt matter to these tests.
json::Value task(std::string agent, std::string prompt) {
  return json::Value{{"agent", std::move(agent)}, {"description", "d"}, {"prompt", std::move(prompt)}};
}

// State shared by the fan-out tests. GoogleTest builds a new fixture for each test, so routes,
// registered agents, events and the cancel token never carry over from one test to the next,
// though they do between calls within one test.
struct ParallelTaskTest : ::testing::Test {
  async::Runtime rt{{.worker_threads = 4}};
  nyx::testing::TempDir dir;
  std::shared_ptr<RoutedLlmClient> llm = std::make_shared<RoutedLlmClient>();
  std::shared_ptr<subagent::AgentRegistry> registry = std::make_shared<subagent::AgentRegistry>();
  // Tests read this stream after their calls have ended, so the capacity must hold whatever those
  // calls send in the meantime.
  AgentEventBroadcast events = async::broadcast::channel<events::AgentEvent>(4096);
  // Subscribed while the fixture is built, before a call can send anything, and declared after
  // `events` because members are initialised in declaration order.
  async::broadcast::Receiver<events::AgentEvent> seen = events.subscribe();
  async::CancellationToken cancel;

  // Each use builds a separate executor over the same registry and model client. A test about a
  // shared width must therefore keep one executor and pass that around.
  std::shared_ptr<const TaskExecutor> executor(std::size_t width = 8) {
    return std::make_shared<const TaskExecutor>(
        TaskExecutor::with_mcp_managers(registry, llm, dir.path().string(), {})
            .with_max_parallel_tasks(width));
  }
  // Takes the fixture's `cancel` token as it stands at the time of the call, so a token replaced
  // later only affects contexts made afterwards.
  ToolContext context() {
    return ToolContext::create(dir.path())
        .with_session_id("parent")
        .with_cancellation(cancel)
        .with_agent_event_tx(events);
  }
  // Blocks until the call is over. A test that has to advance a clock, open a gate or cancel in
  // the meantime spawns the tool on the runtime instead.
  ToolOutput call(const ParallelTaskTool& tool, json::Value args) {
    return rt.block_on(tool.execute(std::move(args), context()));
  }
  // Adds the tasks to the optional settings in `extra`; without `extra` the call carries `tasks`
  // alone.
  static json::Value args(std::vector<json::Value> tasks, json::Value extra = json::Value::object()) {
    json::Value out = extra;
    out["tasks"] = json::Value(std::move(tasks));
    return out;
  }
  // Counts the events of kind K by draining the stream, and stops at the first result that is not
  // an event. Events of other kinds are thrown away on the way, so a second count in the same test
  // sees only what was sent after the first.
  template <class K>
  std::size_t count_events() {
    std::size_t n = 0;
    for (;;) {
      auto r = seen.try_recv();
      const auto* e = std::get_if<events::AgentEvent>(&r);
      if (!e) return n;
      if (e->get_if<K>()) ++n;
    }
  }
  // Reads the excerpt of the child in slot i. Slots follow the order of the tasks given, not the
  // order in which children finish. The output must carry metadata, which a refused call does not.
  static std::string output_of(const ToolOutput& out, std::size_t i) {
    return out.metadata->at("results")[i]["output_excerpt"].get<std::string>();
  }
};

TEST(ParallelTaskParamsTest, ReadingRules) {
  const std::string t = R"({"agent":"explore","description":"d","prompt":"p"})";
  struct Case {
    std::string json;
    bool ok;
    std::string error_part = "";
  };
  // Arguments may be an object or an array by position: tasks, allow_partial_failure, timeout_ms,
  // min_success_count. An empty array and one with a fifth element are both refused. An alias and
  // its snake_case name count as the same field, so giving both is a duplicate even when the
  // values agree.
  const Case cases[] = {
      {"{\"tasks\":[" + t + "]}", true},
      {"[[" + t + "]]", true},
      {"[[" + t + "],true,500,2]", true},
      {"[]", false},
      {"[[" + t + "],true,null,null,1]", false},
      {"\"tasks\"", false},
      {"{}", false, "missing field `tasks`"},
      {R"({"tasks":{}})", false},
      {"{\"tasks\":[" + t + "],\"allow_partial_failure\":null}", false},
      {"{\"tasks\":[" + t + "],\"timeout_ms\":-1}", false},
      {"{\"tasks\":[" + t + "],\"timeout_ms\":1.5}", false},
      {"{\"tasks\":[" + t + "],\"timeout_ms\":1,\"timeoutMs\":2}", false, "duplicate field `timeout_ms`"},
      {"{\"tasks\":[" + t + "],\"minSuccessCount\":1,\"min_success_count\":1}", false,
       "duplicate field `min_success_count`"},
      {"{\"tasks\":[" + t + "],\"extra\":1}", false,
       "expected one of `tasks`, `allow_partial_failure`, `timeoutMs`, `timeout_ms`, `minSuccessCount`, "
       "`min_success_count`"},
      {R"({"tasks":[{"agent":"explore","prompt":"p"}]})", false},
  };
  // An `error` left empty stands for accepted arguments, so one comparison covers both outcomes;
  // the message text is checked only for rows that name a part of it.
  for (const auto& c : cases) {
    std::string error;
    try {
      ParallelTaskParams::from_json(json::parse(c.json));
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error.empty(), c.ok) << c.json << " -> " << error;
    if (!c.error_part.empty()) EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
  }
  const auto alias = ParallelTaskParams::from_json(json::parse("{\"tasks\":[" + t + "],\"timeoutMs\":500}"));
  EXPECT_EQ(alias.timeout_ms, 500u);
  // Zero is kept as a given value and is not the same as an absent one.
  const auto zeros = ParallelTaskParams::from_json(
      json::parse("{\"tasks\":[" + t + "],\"timeout_ms\":0,\"min_success_count\":0}"));
  EXPECT_EQ(zeros.timeout_ms, 0u);
  EXPECT_EQ(zeros.min_success_count, 0u);
  // For the time-out null means absent, whereas the table above refuses null for
  // allow_partial_failure.
  const auto nulls =
      ParallelTaskParams::from_json(json::parse("{\"tasks\":[" + t + "],\"timeout_ms\":null}"));
  EXPECT_FALSE(nulls.timeout_ms);
  // Trailing elements may be left out of the array form; the missing min_success_count stays
  // empty.
  const auto array = ParallelTaskParams::from_json(json::parse("[[" + t + "],true,500]"));
  EXPECT_TRUE(array.allow_partial_failure);
  EXPECT_FALSE(array.min_success_count);
}

// Matching ignores case, and some phrases rule a retry out whatever else the text says: status 503
// alone is transient, but the same status in a text about a cancelled task is not. Unknown and
// empty texts count as lasting failures.
TEST(ParallelTaskPredicatesTest, TransientFailures) {
  const std::pair<const char*, bool> cases[] = {
      {"Task failed: upstream STATUS: 503", true},
      {"hit the Rate Limit again", true},
      {"Task failed: connection reset by peer", true},
      {"request timed out: permission denied", false},
      {"the context length was exceeded (status 429)", false},
      {"Task cancelled by caller: status 503", false},
      {"Unknown agent type: 'x'", false},
      {"wrong answer", false},
      {"", false},
  };
  for (const auto& [text, transient] : cases)
    EXPECT_EQ(is_transient_parallel_failure(text), transient) << text;
}

TEST(ParallelTaskPredicatesTest, RetrySafety) {
  using permissions::PermissionDecision;
  using permissions::PermissionPolicy;
  // The rules and the fallback make up one agent's policy; `safe` is whether a failed run of that
  // agent may be repeated.
  struct Case {
    std::string agent;
    std::vector<std::string> deny, allow, ask;
    PermissionDecision fallback;
    bool safe;
  };
  // The tools a policy must keep out of reach for a run to be repeatable. The second list adds the
  // MCP prefix, which matters when the default decision is to allow.
  const std::vector<std::string> writers = {"write", "edit", "patch", "batch", "bash", "git", "program"};
  std::vector<std::string> writers_and_mcp = writers;
  writers_and_mcp.push_back("mcp__");
  const Case cases[] = {
      {"default-allow", {}, {}, {}, PermissionDecision::Allow, false},
      {"default-ask", {}, {}, {}, PermissionDecision::Ask, false},
      {"deny-default", {}, {}, {}, PermissionDecision::Deny, true},
      {"read-grep", {}, {"Read", "Grep"}, {}, PermissionDecision::Deny, true},
      {"bash-allowed", {"write", "edit", "patch", "batch"}, {"bash"}, {}, PermissionDecision::Deny, false},
      // A rule that admits some calls of a writer is enough, whatever an
      // empty call would get.
      {"git-commands", {}, {"Read", "Bash(git:*)"}, {}, PermissionDecision::Deny, false},
      {"docs-edits", {}, {"edit(docs/*)"}, {}, PermissionDecision::Deny, false},
      {"mcp-server", {}, {"mcp__github"}, {}, PermissionDecision::Deny, false},
      {"any-mcp", {}, {"mcp__*"}, {}, PermissionDecision::Deny, false},
      {"everything", {}, {"*"}, {}, PermissionDecision::Deny, false},
      {"asks-write", {}, {"Read"}, {"Write"}, PermissionDecision::Deny, false},
      // Every writer denied, but MCP tools left to an allowing default.
      {"writers-denied", writers, {}, {}, PermissionDecision::Allow, false},
      {"writers-and-mcp-denied", writers_and_mcp, {}, {}, PermissionDecision::Allow, true},
      // A deny rule without pattern, or with "*", puts the tool out of reach.
      {"bash-out-of-reach", {"Bash"}, {"Bash(git:*)"}, {}, PermissionDecision::Deny, true},
      {"bash-star-denied", {"Bash(*)"}, {}, {"Bash(ls:*)"}, PermissionDecision::Deny, true},
      {"server-out-of-reach", {"mcp__github"}, {"mcp__github"}, {}, PermissionDecision::Deny, true},
      {"rm-denied-only", {"Bash(rm:*)"}, {"Bash(git:*)"}, {}, PermissionDecision::Deny, false},
  };
  auto registry = std::make_shared<subagent::AgentRegistry>();
  // Registers a custom agent under the given policy, so that the predicate can later look it up by
  // name.
  const auto add = [&](std::string name, PermissionPolicy policy, bool tool_free = false) {
    subagent::AgentDefinition d{std::move(name), "custom"};
    d.permissions = std::move(policy);
    d.tool_free = tool_free;
    registry->register_agent(std::move(d));
  };
  for (const auto& c : cases) {
    // The deny and allow rules go in through the builders and the ask rules by hand. The fallback
    // is assigned last, so it replaces whatever default the builders left.
    PermissionPolicy p = PermissionPolicy::allow_all(PermissionPolicy::deny_all({}, c.deny), c.allow);
    for (const auto& r : c.ask) p.ask.emplace_back(r);
    p.default_decision = c.fallback;
    add(c.agent, std::move(p));
  }
  // A policy that is switched off cannot vouch for anything: its default is Deny, yet the agent is
  // expected to be unsafe.
  PermissionPolicy disabled;
  disabled.default_decision = PermissionDecision::Deny;
  disabled.enabled = false;
  add("disabled", disabled);
  add("tool-free", PermissionPolicy{}, true);
  // There is no model client here, so the answers have to come from the registered definitions and
  // their policies alone.
  const TaskExecutor executor = TaskExecutor::with_mcp_managers(registry, nullptr, "/tmp", {});
  for (const auto& c : cases) {
    EXPECT_EQ(is_parallel_retry_safe(executor, TaskParams{c.agent, "d", "p"}), c.safe) << c.agent;
  }
  // The built-in explore agent runs "find" and other shell commands, which
  // can change files: it is not replayed.
  const std::pair<const char*, bool> others[] = {
      {"tool-free", true}, {"disabled", false},     {"loop-planner", true}, {"explore", false},
      {"plan", true},      {"verification", false}, {"general", false},     {"nope", false},
  };
  // The name "nope" is not registered, and an agent that cannot be found counts as unsafe to
  // repeat.
  for (const auto& [agent, safe] : others) {
    EXPECT_EQ(is_parallel_retry_safe(executor, TaskParams{agent, "d", "p"}), safe) << agent;
  }
}

TEST(ParallelTaskPredicatesTest, AnchorBudgetAndBackOff) {
  // Builds a child result with n distinct source anchors, since only the success flag and the
  // number of anchors matter to the budget.
  const auto with_anchors = [](bool success, std::size_t n) {
    TaskResult r;
    r.success = success;
    for (std::size_t i = 0; i < n; ++i) r.source_anchors.push_back({"read", "f" + std::to_string(i)});
    return r;
  };
  // The children share 64 anchors. The first success takes its 50, the second gets the remaining
  // 14 of its 30, and the failed child gets none.
  EXPECT_EQ(
      parallel_source_anchor_counts({with_anchors(true, 50), with_anchors(true, 30), with_anchors(false, 5)}),
      (std::vector<std::size_t>{50, 14, 0}));
  // Successes are served before failures whatever their position: the middle child takes 60 first,
  // then the first failure gets the last 4 of its 10 and nothing is left for the third.
  EXPECT_EQ(parallel_source_anchor_counts(
                {with_anchors(false, 10), with_anchors(true, 60), with_anchors(false, 9)}),
            (std::vector<std::size_t>{4, 60, 0}));
  // The second argument spreads the delay from 563 to 937 ms and wraps at 375: 374 gives the
  // longest delay and 375 is back at the shortest. The retry test further down relies on both ends
  // of this range.
  EXPECT_EQ(parallel_retry_delay_ms(0, 0), 563u);
  EXPECT_EQ(parallel_retry_delay_ms(0, 374), 937u);
  EXPECT_EQ(parallel_retry_delay_ms(0, 375), 563u);
  // The first argument makes no difference between 3 and 7, so the delay does not grow without
  // end.
  EXPECT_EQ(parallel_retry_delay_ms(3, 0), parallel_retry_delay_ms(7, 0));
}

TEST_F(ParallelTaskTest, DefinitionAndRefusedCalls) {
  ParallelTaskTool tool(executor());
  // Registered after the tool was built and still listed below, so the definition has to read the
  // registry when it is asked for.
  registry->register_agent(subagent::AgentDefinition{"zz-late", "Registered later."});
  const auto definition = tool.definition();
  EXPECT_EQ(definition.name, "parallel_task");
  EXPECT_TRUE(definition.description.starts_with(tool.description() + "\n\nAvailable agents"));
  EXPECT_TRUE(definition.description.ends_with("\nzz-late: Registered later."));
  const json::Value& tasks = definition.parameters.get()["properties"]["tasks"];
  EXPECT_EQ(tasks["maxItems"], 32);
  EXPECT_EQ(tasks["items"]["required"], json::Value::array({"agent", "description", "prompt"}));
  EXPECT_EQ(definition.parameters.get()["examples"][0]["tasks"][1]["description"], "Find tests");

  // A refused call is an ordinary failed output without metadata or error kind, so callers must
  // not expect per-child records on every failure.
  const ToolOutput none = call(tool, args({}));
  EXPECT_FALSE(none.success);
  EXPECT_EQ(none.content, "No tasks provided");
  EXPECT_FALSE(none.metadata);
  EXPECT_FALSE(none.error_kind);
  // One more than the 32 that the schema announces as maxItems; the limit is enforced in the call
  // as well.
  const ToolOutput too_many = call(tool, args(std::vector<json::Value>(33, task("explore", "p"))));
  EXPECT_EQ(too_many.content, "parallel_task accepts at most 32 tasks");
  EXPECT_FALSE(too_many.metadata);
  // Both refusals come before any child is run, so the model has seen nothing.
  EXPECT_EQ(llm->arrivals(), 0u);
  // Unlike the refusals above, arguments of the wrong shape leave the call as an exception.
  try {
    call(tool, json::Value{{"tasks", 1}});
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Invalid parallel task parameters");
  }
}

TEST_F(ParallelTaskTest, OutcomeRulesAndMetadata) {
  ParallelTaskTool tool(executor());
  // Not transient and the general agent is not read-only: never run again.
  std::string long_failure;
  // Each "é" is two bytes in UTF-8, so this is 3000 bytes. That is well over the error limit and
  // leaves a character boundary only at every second byte.
  for (int i = 0; i < 1500; ++i) long_failure += "é";
  llm->route("broken", {B::Fail, long_failure});
  llm->route("one", {B::Answer, "first answer"});
  llm->route("two", {B::Answer, "second answer"});
  const std::vector<json::Value> three = {task("explore", "one"), task("general", "broken"),
                                          task("explore", "two")};

  const ToolOutput strict = call(tool, args(three));
  EXPECT_FALSE(strict.success);
  // One failed child out of three. Without allow_partial_failure a single failure makes the whole
  // call fail, though the successful outputs are still returned.
  EXPECT_EQ(strict.error_kind, events::ToolErrorKind(events::ToolErrorKind::PartialFailure{1, 3}));
  const json::Value& m = *strict.metadata;
  EXPECT_EQ(m["all_success"], false);
  EXPECT_EQ(m["partial_failure"], true);
  EXPECT_EQ(m["timeout_ms"], nullptr);
  EXPECT_EQ(m["retry_attempt_count"], 0);
  EXPECT_EQ(strict.content.find("Partial failure tolerated"), std::string::npos);
  EXPECT_TRUE(strict.content.starts_with("Executed 3 tasks in parallel:\n\n--- Task 1 (explore) [OK] ---\n"));
  EXPECT_NE(strict.content.find("--- Task 2 (general) [ERR] ---\n"), std::string::npos);
  const json::Value& ok = m["results"][0];
  EXPECT_EQ(ok["error_message"], nullptr);
  EXPECT_EQ(ok["structured"], nullptr);
  EXPECT_EQ(ok["output_excerpt"], "first answer");
  // The address is put together from the child's own session and task ids, so it differs for each
  // run.
  EXPECT_EQ(ok["artifact_uri"],
            fmt::format("nyx://tasks/{}/runs/{}/output", ok["session_id"].get<std::string>(),
                        ok["task_id"].get<std::string>()));
  EXPECT_EQ(output_of(strict, 2), "second answer");
  const json::Value& failed = m["results"][1];
  const std::string error = failed["error_message"].get<std::string>();
  // The byte count covers the whole output, while the error message is cut to 1024 bytes. The cut
  // falls on a character boundary, so it may give 1023 bytes but never half an "é".
  EXPECT_GT(failed["output_bytes"].get<std::size_t>(), 3000u);
  EXPECT_LE(error.size(), 1024u);
  EXPECT_GE(error.size(), 1023u);
  EXPECT_TRUE(error.ends_with("é"));
  EXPECT_EQ(llm->calls_for("broken"), 4u);  // the loop's own two attempts, each with its fallback

  // The same three tasks, now with failures tolerated: the call succeeds, the error kind goes away
  // and a closing note gives the counts.
  const ToolOutput tolerant = call(tool, args(three, {{"allow_partial_failure", true}}));
  EXPECT_TRUE(tolerant.success);
  EXPECT_FALSE(tolerant.error_kind);
  EXPECT_TRUE(tolerant.content.ends_with("Partial failure tolerated: 2 succeeded, 1 failed.\n"));

  // Tolerance needs at least one success. With every child failed the call fails, and
  // partial_failure is false because nothing succeeded.
  const ToolOutput all_failed = call(tool, args({task("nope", "a"), task("nope", "b")},
                                                {{"allow_partial_failure", true}, {"timeout_ms", 60000}}));
  EXPECT_FALSE(all_failed.success);
  EXPECT_EQ(all_failed.metadata->at("partial_failure"), false);
  EXPECT_EQ(all_failed.metadata->at("timeout_ms"), 60000);
  EXPECT_EQ(all_failed.metadata->at("results")[1]["error_message"],
            "Task failed: Unknown agent type: 'nope'");
}

TEST_F(ParallelTaskTest, EarlyReturnDropsUnfinishedChildren) {
  ParallelTaskTool tool(executor());
  llm->route("quick", {B::Answer, "quick answer"});
  // This route never answers, so a call that waited for every child would not return.
  llm->route("slow", {B::Hang, ""});
  const ToolOutput early =
      call(tool, args({task("explore", "slow a"), task("explore", "quick"), task("explore", "slow b")},
                      {{"allow_partial_failure", true}, {"min_success_count", 1}}));
  EXPECT_TRUE(early.success);
  const json::Value& m = *early.metadata;
  EXPECT_EQ(m["returned_early"], true);
  EXPECT_EQ(m["min_success_count"], 1);
  EXPECT_EQ(m["retry_attempt_count"], 0);
  // The quick child keeps slot 1 although it finished first; the two unfinished ones are filled in
  // around it.
  EXPECT_EQ(output_of(early, 1), "quick answer");
  for (std::size_t i : {0u, 2u}) {
    EXPECT_EQ(output_of(early, i),
              "Task cancelled after parallel_task collected 1 successful child result(s).");
    // A dropped child still gets a session id, formed from its task id, so its record has the same
    // fields as the others.
    EXPECT_EQ(m["results"][i]["session_id"], "task-run-" + m["results"][i]["task_id"].get<std::string>());
  }
  EXPECT_TRUE(
      early.content.ends_with("Parallel task returned after reaching min_success_count=1; unfinished "
                              "children were marked failed.\n"));
  // Nothing of the call outlives it.
  EXPECT_EQ(llm->active(), 0u);
  // The dropped children close their runs on the stream too, so a listener is not left with open
  // ones.
  EXPECT_EQ(count_events<events::SubagentEnd>(), 3u);

  // Enough successes only with the last slot: every result is the child's own.
  const ToolOutput full = call(tool, args({task("explore", "quick"), task("explore", "quick")},
                                          {{"allow_partial_failure", true}, {"min_success_count", 5}}));
  // Five successes were asked for but there are only two tasks, so the target is held to the
  // number of tasks and counts as reached.
  EXPECT_EQ(full.metadata->at("returned_early"), true);
  EXPECT_EQ(output_of(full, 0), "quick answer");
  EXPECT_EQ(output_of(full, 1), "quick answer");
  // Without partial failure the count is never used, and the unbounded run shows none.
  const ToolOutput unused = call(tool, args({task("explore", "quick")}, {{"min_success_count", 1}}));
  EXPECT_EQ(unused.metadata->at("returned_early"), false);
  // The setting is reported as it was given even though it had no effect.
  EXPECT_EQ(unused.metadata->at("min_success_count"), 1);
}

// One child at a time: once enough have succeeded no further child starts,
// however quickly a slot comes free.
TEST_F(ParallelTaskTest, NoChildStartsOnceEnoughHaveSucceeded) {
  // A route applies to prompts that contain its key, so "quick" answers "quick a" as well as
  // "quick b".
  llm->route("quick", {B::Answer, "quick answer"});
  llm->route("broken", {B::Fail, "model down"});
  const std::string stopped = "Task cancelled after parallel_task collected 1 successful child result(s).";
  struct Case {
    std::vector<std::string> prompts;
    std::size_t started;  // the last one started is the success
  };
  // In the first row the first child is already enough, so one starts. In the second row the
  // failure does not count towards the target, so a second child runs and succeeds, and the third
  // is never started.
  for (const Case& c :
       {Case{{"quick a", "quick b", "quick c"}, 1}, Case{{"broken a", "quick b", "quick c"}, 2}}) {
    SCOPED_TRACE(c.prompts[0]);
    // A width of one makes the children run one after another, which is what makes the number
    // started exact.
    ParallelTaskTool tool(executor(1));
    std::vector<json::Value> tasks;
    for (const auto& p : c.prompts) tasks.push_back(task("explore", p));
    const ToolOutput out =
        call(tool, args(tasks, {{"allow_partial_failure", true}, {"min_success_count", 1}}));
    EXPECT_EQ(out.metadata->at("returned_early"), true);
    EXPECT_EQ(output_of(out, c.started - 1), "quick answer");
    for (std::size_t i = c.started; i < c.prompts.size(); ++i) EXPECT_EQ(output_of(out, i), stopped);
    // The count drains the stream, so each row sees only its own starts.
    EXPECT_EQ(count_events<events::SubagentStart>(), c.started);
  }
}

TEST_F(ParallelTaskTest, ATimeOutKeepsFinishedResults) {
  auto clock = std::make_shared<test::CountingClock>();
  ParallelTaskTool tool(executor(), clock);
  llm->route("quick", {B::Answer, "quick answer"});
  llm->route("slow", {B::Hang, ""});
  // Spawned and not awaited, because the test has to move the clock while the call is waiting.
  auto running = rt.spawn(tool.execute(
      args({task("explore", "quick"), task("explore", "slow")}, {{"timeout_ms", 50}}), context()));
  // The second wait starts once the quick child's result is in its slot.
  ASSERT_TRUE(nyx::testing::eventually([&] { return clock->waits() >= 2; }));
  // Moves exactly to the 50 ms limit, with no real time involved.
  clock->manual().advance(std::chrono::milliseconds(50));
  const ToolOutput out = rt.block_on(running.join());
  EXPECT_FALSE(out.success);
  // The unfinished child counts as failed: one failure out of two.
  EXPECT_EQ(out.error_kind, events::ToolErrorKind(events::ToolErrorKind::PartialFailure{1, 2}));
  EXPECT_EQ(out.metadata->at("timed_out"), true);
  EXPECT_EQ(out.metadata->at("retry_attempt_count"), 0);
  EXPECT_EQ(output_of(out, 0), "quick answer");
  EXPECT_EQ(output_of(out, 1),
            "Task timed out before parallel_task finished collecting child results after 50 ms.");
  EXPECT_TRUE(out.content.ends_with(
      "Parallel task timed out after 50 ms; returned completed child results and marked unfinished children "
      "failed.\n"));
  EXPECT_EQ(llm->active(), 0u);
}

TEST_F(ParallelTaskTest, TheWidthHoldsAcrossCallsSharingTheExecutor) {
  auto gate = std::make_shared<async::Semaphore>(0);
  llm->set_gate(gate);
  // The last field makes these children wait at the gate, which starts without permits, so they
  // stay active until the test lets them go.
  llm->route("worker", {B::Answer, "worked", true});
  ParallelTaskTool tool(executor(3));
  std::vector<json::Value> eight, four;
  for (int i = 0; i < 8; ++i) eight.push_back(task("explore", fmt::format("worker a{}", i)));
  for (int i = 0; i < 4; ++i) four.push_back(task("explore", fmt::format("worker b{}", i)));
  auto a = rt.spawn(tool.execute(args(eight), context()));
  // The second call has a time-out far too long to expire here, so a bounded and an unbounded call
  // compete for the same three permits.
  auto b = rt.spawn(tool.execute(args(four, {{"timeout_ms", 600000}}), context()));
  // Let one held child go at a time: each release lets exactly one more in.
  for (std::size_t released = 0; released < 12; ++released) {
    // With none released, three children are in. After five releases eight have arrived, and from
    // nine on the minimum keeps the target at the twelve that exist.
    ASSERT_TRUE(
        nyx::testing::eventually([&] { return llm->arrivals() >= std::min<std::size_t>(released + 3, 12); }));
    // The wait proves that freed permits are used again; this upper bound proves that no child
    // enters beyond the width.
    EXPECT_LE(llm->arrivals(), released + 3);
    gate->add_permits(1);
  }
  const ToolOutput first = rt.block_on(a.join());
  const ToolOutput second = rt.block_on(b.join());
  EXPECT_TRUE(first.success) << first.content;
  EXPECT_TRUE(second.success) << second.content;
  EXPECT_EQ(first.metadata->at("success_count"), 8);
  EXPECT_EQ(llm->arrivals(), 12u);
  EXPECT_EQ(llm->max_active(), 3u);
  // Child runs in the order the stream saw them: never more than three open.
  std::size_t open = 0, most = 0, started = 0;
  for (;;) {
    auto r = seen.try_recv();
    const auto* e = std::get_if<events::AgentEvent>(&r);
    if (!e) break;
    // The run is counted as open before the maximum is taken. For start, start, end, start the
    // open count goes 1, 2, 1, 2 and the maximum is 2.
    if (e->get_if<events::SubagentStart>()) most = std::max(most, ++open), ++started;
    if (e->get_if<events::SubagentEnd>()) --open;
  }
  EXPECT_EQ(started, 12u);
  // This can hold only if a child's end is sent before its permit is free for the next one; the
  // other order could show four open runs.
  EXPECT_EQ(most, 3u);
}

TEST_F(ParallelTaskTest, AStepCancelledWhileWaitingForAPermitStartsNoChild) {
  auto gate = std::make_shared<async::Semaphore>(0);
  llm->set_gate(gate);
  llm->route("holder", {B::Answer, "held", true});
  // One executor for all the steps, so they contend for its single permit.
  const auto exec = executor(1);
  const auto spec = [](std::string id, std::string prompt) {
    return orchestration::AgentStepSpec{std::move(id), "explore", "d",         std::move(prompt),
                                        std::nullopt,  "parent",  std::nullopt};
  };
  auto holder =
      rt.spawn(execute_step_with_parent_cancellation(exec, spec("task-a", "holder"), events, std::nullopt));
  // The holder has reached the model, so it owns the only permit before the second step is
  // started.
  ASSERT_TRUE(nyx::testing::eventually([&] { return llm->arrivals() == 1; }));
  async::CancellationToken waiting_token;
  auto waiting =
      rt.spawn(execute_step_with_parent_cancellation(exec, spec("task-b", "other"), events, waiting_token));
  // The step may or may not be waiting yet when this happens. The outcome is the same, because the
  // permit cannot come free until the gate opens.
  waiting_token.cancel();
  const auto refused = rt.block_on(waiting.join());
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.output, "Task cancelled while waiting for parallel provider capacity");
  EXPECT_EQ(refused.session_id, "task-run-task-b");
  gate->add_permits(1);
  const auto held = rt.block_on(holder.join());
  EXPECT_TRUE(held.success) << held.output;
  // Only the holder reached the model, and only it announced a start: the refused step left no
  // trace on the stream.
  EXPECT_EQ(llm->arrivals(), 1u);
  EXPECT_EQ(count_events<events::SubagentStart>(), 1u);
  // The permit went back: another step runs.
  EXPECT_TRUE(
      rt.block_on(execute_step_with_parent_cancellation(exec, spec("task-c", "free"), events, std::nullopt))
          .success);
}

TEST_F(ParallelTaskTest, OnlyReadOnlyTransientFailuresRunOnceMoreAfterTheBackOff) {
  // Time stands still unless the test advances it, so the back-off ends exactly when the test
  // says.
  auto clock = std::make_shared<async::ManualClock>();
  ParallelTaskTool tool(executor(), clock);
  llm->route("flaky", {B::Fail, "upstream said status 503 service unavailable"});
  llm->route("mutating", {B::Fail, "upstream said status 503 service unavailable"});
  llm->route("solid", {B::Answer, "solid answer"});
  // Plan admits no writer; explore runs shell commands, so it is never replayed.
  const auto tasks = args({task("plan", "flaky"), task("general", "mutating"), task("plan", "solid")});

  // The failure is the same in both passes; only the answer to the second run differs.
  for (const bool recovers : {true, false}) {
    SCOPED_TRACE(recovers);
    llm->route("flaky", {B::Fail, "upstream said status 503 service unavailable"});
    // Calls add up across passes, so each pass compares with its own starting count.
    const std::size_t mutating_calls = llm->calls_for("mutating");
    auto running = rt.spawn(tool.execute(tasks, context()));
    // These calls have no time-out, so the one sleeper is the back-off, and the main run is over
    // by then.
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    // The route changes between the failed run and its repeat, so only the repeat can succeed.
    if (recovers) llm->route("flaky", {B::Answer, "recovered answer"});
    clock->advance(std::chrono::milliseconds(562));
    EXPECT_EQ(clock->sleepers(), 1u);  // not before 563 ms
    // 562 and 375 make 937 ms, the longest possible back-off, so the repeat is due whatever the
    // spread came to.
    clock->advance(std::chrono::milliseconds(375));
    const ToolOutput out = rt.block_on(running.join());
    EXPECT_EQ(clock->sleepers(), 0u);  // no second round
    const json::Value& m = *out.metadata;
    EXPECT_EQ(m["retry_attempt_count"], 1);
    EXPECT_EQ(m["retried_task_count"], 1);
    EXPECT_EQ(m["recovered_task_count"], recovers ? 1 : 0);
    EXPECT_EQ(m["results"][0]["retry_attempts"], 1);
    EXPECT_EQ(m["results"][1]["retry_attempts"], 0);
    EXPECT_EQ(llm->calls_for("mutating"), mutating_calls + 4);  // the main run only
    EXPECT_NE(out.content.find(recovers ? "--- Task 1 (plan) [OK] ---" : "--- Task 1 (plan) [ERR] ---"),
              std::string::npos);
    EXPECT_EQ(out.content.find("\nRecovered 1 transient read-only child failure(s) by retrying only failed "
                               "branches.\n") != std::string::npos,
              recovers);
    clock->advance(std::chrono::seconds(1));
  }

  // A cancellation during the back-off ends the pass; the failure stays.
  {
    llm->route("flaky", {B::Fail, "upstream said status 503 service unavailable"});
    auto running = rt.spawn(tool.execute(args({task("plan", "flaky")}), context()));
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    // Cancels the token that context() handed to the running call.
    cancel.cancel();
    const ToolOutput out = rt.block_on(running.join());
    EXPECT_FALSE(out.success);
    // Only second runs that really start are counted, and this one was stopped before it did.
    EXPECT_EQ(out.metadata->at("retry_attempt_count"), 0);
    EXPECT_EQ(out.metadata->at("results")[0]["retry_attempts"], 0);
    // A cancelled token stays cancelled, so later contexts need a new one.
    cancel = async::CancellationToken();
  }

  // Less time left than the back-off: no second run at all.
  const std::size_t flaky_calls = llm->calls_for("flaky");
  llm->route("flaky", {B::Fail, "upstream said status 503 service unavailable"});
  // The shortest back-off is 563 ms and the limit is 500, so the call must give up without
  // sleeping. Nothing advances the clock here, and a call that slept would block the test for
  // good.
  const ToolOutput hurried = call(tool, args({task("plan", "flaky")}, {{"timeout_ms", 500}}));
  EXPECT_EQ(hurried.metadata->at("retry_attempt_count"), 0);
  // Four calls are what one failed run makes, so the child ran exactly once.
  EXPECT_EQ(llm->calls_for("flaky"), flaky_calls + 4);
}

}  // namespace
}  // namespace nyx::tools::task
