/*
 * Runs delegated tasks against a model client with scripted replies and checks what comes back in
 * three places: the result, the event stream and the tracker's record. A test queues the replies
 * it needs, starts the executor through the fixture and blocks on the runtime until it is done.
 * Events wait in one receiver in the order they were sent, so a test that runs several tasks has
 * to read up to one end before it can look at the next. Replies and call counts add up on the one
 * client in the same way.
 */
#include "core/delegation/task/task_executor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "async/runtime.hpp"
#include "async/timeout.hpp"
#include "base/error.hpp"
#include "core/subagent/agent_registry.hpp"
#include "core/subagent_task_tracker/in_memory_subagent_task_tracker.hpp"
#include "testing/llm/scripted_llm_client.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::tools::task {
namespace {

using testing::ScriptedLlmClient;

const json::Value kSchema =
    json::Value::parse(R"({"type":"object","properties":{"count":{"type":"integer"}},"required":["count"]})");

// A reply with no text and one tool call, which carries the structured answer as its arguments.
llm::LlmResponse emit(const char* arguments) {
  return ScriptedLlmClient::text_response(
      "", {llm::ToolCall{"call_1", "emit_step_output", json::Value::parse(arguments)}});
}

// Members are initialised in the order they are declared, and the executor's initializer reads the
// registry, client, directory and tracker, so it has to stay below them. The receiver subscribes
// before a test body runs, so the first start is not missed. The registry is held by pointer,
// which lets a test register an agent after the executor was built.
struct TaskExecutorTest : ::testing::Test {
  async::Runtime rt{{.worker_threads = 2}};
  nyx::testing::TempDir dir;
  std::shared_ptr<ScriptedLlmClient> llm = std::make_shared<ScriptedLlmClient>();
  std::shared_ptr<subagent::AgentRegistry> registry = std::make_shared<subagent::AgentRegistry>();
  std::shared_ptr<subagent_task_tracker::InMemorySubagentTaskTracker> tracker =
      std::make_shared<subagent_task_tracker::InMemorySubagentTaskTracker>();
  AgentEventBroadcast events = async::broadcast::channel<events::AgentEvent>(1024);
  async::broadcast::Receiver<events::AgentEvent> seen = events.subscribe();
  std::shared_ptr<const TaskExecutor> executor = std::make_shared<const TaskExecutor>(
      TaskExecutor::with_mcp_managers(registry, llm, dir.path().string(), {}).with_task_tracker(tracker));

  TaskParams params(std::string agent, std::string prompt = "count the files") {
    return TaskParams{std::move(agent), "a task", std::move(prompt), false, std::nullopt, std::nullopt};
  }
  // The fixed id makes the tracker key and the child's session id known in advance. Errors thrown
  // by the run come out of block_on into the test.
  TaskResult run(TaskParams p, bool announce = true, std::optional<async::CancellationToken> cancel = {}) {
    return rt.block_on(
        executor->execute_with_task_id_scoped("task-1", std::move(p), events, "parent", cancel, announce));
  }
  // The tags of every event sent so far, up to and including the first end;
  // waits at most 30 s for it.
  std::vector<std::string> tags_until_end() {
    std::vector<std::string> out;
    // The closure is a temporary that lives until this whole statement ends, and block_on returns
    // within it, so the coroutine's captured references stay valid while it runs.
    rt.block_on(async::with_timeout(std::chrono::seconds(30), [&]() -> async::Awaitable<void> {
      for (;;) {
        auto r = co_await seen.recv();
        auto* e = std::get_if<events::AgentEvent>(&r);
        // Anything other than an event stops the reading, so the tags come back without an end and
        // the caller's check on the last one fails instead of the loop spinning.
        if (!e) co_return;
        out.emplace_back(e->tag());
        if (e->get_if<events::SubagentEnd>()) co_return;
      }
    }()));
    return out;
  }
};

TEST_F(TaskExecutorTest, ForegroundRunReportsInOrderAndIsTracked) {
  llm->push_text("Found 3 files.");
  TaskResult r = run(params("explore"));
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.output, "Found 3 files.");
  // The child's session id is "task-run-" followed by the task id, here "task-1".
  EXPECT_EQ(r.session_id, "task-run-task-1");
  const auto tags = tags_until_end();
  // Three means at least one event of the child itself came through between the start and the end.
  ASSERT_GE(tags.size(), 3u);
  EXPECT_EQ(tags.front(), "subagent_start");
  EXPECT_EQ(tags.back(), "subagent_end");
  // One model call: a child does no pre-analysis, and has no delegation tools.
  const auto calls = llm->calls();
  ASSERT_EQ(calls.size(), 1u);
  for (const auto& t : calls[0].tools) EXPECT_NE(t.name, "task");
  auto snapshot = rt.block_on(tracker->get("task-1"));
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->status, subagent_task_tracker::SubagentStatus::Completed);
}

TEST_F(TaskExecutorTest, FailuresBeforeTheChildAreErrorsWithoutEvents) {
  async::CancellationToken cancelled;
  cancelled.cancel();
  // Gives back a fixed text when nothing is thrown, so a run that wrongly succeeds fails the
  // comparison instead of passing unnoticed.
  const auto message = [&](TaskParams p, std::optional<async::CancellationToken> cancel) -> std::string {
    try {
      run(std::move(p), true, cancel);
    } catch (const Error& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(message(params("explore"), cancelled), "Operation cancelled by parent session");
  EXPECT_EQ(message(params("nope"), std::nullopt), "Unknown agent type: 'nope'");
  // Neither failure got as far as the announcement, so there is no start that would need an end,
  // and the tracker holds no record either.
  EXPECT_TRUE(std::holds_alternative<async::broadcast::Empty>(seen.try_recv()));
  EXPECT_TRUE(rt.block_on(tracker->list()).empty());
}

TEST_F(TaskExecutorTest, ABlankAnswerIsNoOutput) {
  // The loop asks again after a blank reply and gives up on a repeat with a
  // failure text of its own.
  for (int i = 0; i < 4; ++i) llm->push_text("  \n ");
  TaskResult blank = run(params("general"), false);
  EXPECT_FALSE(blank.success);
  EXPECT_TRUE(blank.output.starts_with("Task failed: ")) << blank.output;
  // Without the announcement the run still ends on the stream.
  const auto tags = tags_until_end();
  EXPECT_EQ(std::count(tags.begin(), tags.end(), "subagent_start"), 0);
  EXPECT_EQ(tags.back(), "subagent_end");
}

// The third blank contains U+3000, the ideographic space, so trimming ASCII whitespace alone would
// not be enough to pass.
TEST_F(TaskExecutorTest, ABlankFinalAnswerFailsWithTheFixedText) {
  // One step, so the loop takes the blank reply as final instead of asking again.
  for (const std::string blank : {"", " \n\t ", "\u3000\n"}) {
    SCOPED_TRACE(::testing::PrintToString(blank));
    // The client is shared by the three passes, so its count goes 1, 2, 3; comparing with the
    // count before the run proves one call for each.
    const std::size_t calls_before = llm->call_count();
    llm->push_text(blank);
    TaskParams p = params("general");
    p.max_steps = 1;
    TaskResult r = run(p);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.output, "Task failed: child agent returned no final output");
    EXPECT_EQ(llm->call_count(), calls_before + 1);
    std::optional<std::string> ended;
    // Reads through to this pass's end, which leaves the receiver empty of it for the next pass.
    // std::get throws on anything that is not an event.
    rt.block_on([&]() -> async::Awaitable<void> {
      for (;;) {
        auto e = std::get<events::AgentEvent>(co_await seen.recv());
        if (const auto* end = e.get_if<events::SubagentEnd>()) {
          ended = end->output;
          co_return;
        }
      }
    }());
    EXPECT_EQ(ended, r.output);
    auto snapshot = rt.block_on(tracker->get("task-1"));
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->status, subagent_task_tracker::SubagentStatus::Failed);
  }
}

// A worker agent's own deny rules judge the file a path reaches, as the
// session's do: a link inside the workspace does not lead around them.
TEST_F(TaskExecutorTest, AWorkerAgentsRulesJudgeTheFileAPathReaches) {
  dir.write("secrets/key", "launch-code-4711\n");
  // The link's target is relative to the directory holding the link, so docs/key reaches
  // secrets/key, a path the rule's pattern matches only after the link is followed.
  std::filesystem::create_directory_symlink("secrets", dir / "docs");
  subagent::AgentDefinition guarded{"guarded", "reads what it may"};
  guarded.permissions = permissions::PermissionPolicy::deny_all({}, {"Read(secrets/**)"});
  // With everything else allowed, a refusal can only come from the deny rule.
  guarded.permissions.default_decision = permissions::PermissionDecision::Allow;
  registry->register_agent(guarded);
  llm->push_response(
      ScriptedLlmClient::text_response("", {llm::ToolCall{"call_1", "read", {{"file_path", "docs/key"}}}}));
  llm->push_text("done");
  // A refused tool call does not fail the run: the refusal goes back to the model, which then
  // answers "done".
  EXPECT_TRUE(run(params("guarded")).success);
  const auto calls = llm->calls();
  ASSERT_EQ(calls.size(), 2u);
  // The last message of the second request is what the model was told about its read. It is
  // searched as dumped text, so the check does not depend on how the message is laid out.
  const std::string told = calls[1].messages.back().to_value().dump();
  EXPECT_NE(told.find("Permission denied: Tool 'read' is blocked by permission policy."), std::string::npos)
      << told;
  EXPECT_EQ(told.find("launch-code"), std::string::npos);
}

TEST_F(TaskExecutorTest, StructuredAnswers) {
  // The object is picked out of the surrounding prose, so this answer needs no second call.
  llm->push_text("Done: {\"count\": 3}");
  TaskParams with_schema = params("general");
  with_schema.output_schema = kSchema;
  TaskResult direct = run(with_schema);
  EXPECT_EQ(direct.structured, json::Value({{"count", 3}}));
  EXPECT_EQ(llm->call_count(), 1u);  // no repair

  // No JSON in the text, so a second call asks for the value; the total goes from 1 to 3, one for
  // the answer and one for the repair.
  llm->push_text("There are three.");
  llm->push_response(emit(R"({"count": 3})"));
  TaskResult repaired = run(with_schema);
  EXPECT_TRUE(repaired.success);
  EXPECT_EQ(repaired.structured, json::Value({{"count", 3}}));
  EXPECT_EQ(llm->call_count(), 3u);  // exactly one repair request

  // Here the repair call itself fails. The child's text is kept and the reason appended to it, but
  // the result counts as failed.
  llm->push_text("There are three.");
  llm->push_error("model down");
  TaskResult failed = run(with_schema);
  EXPECT_FALSE(failed.success);
  EXPECT_TRUE(failed.output.starts_with("There are three.\n\n[structured output failed: ")) << failed.output;
}

TEST_F(TaskExecutorTest, ToolFreeAgentWithSchemaMakesOneStructuredCall) {
  llm->push_response(emit(R"({"count": 2})"));
  TaskParams p = params("loop-checker");
  p.output_schema = kSchema;
  TaskResult r = run(p);
  EXPECT_TRUE(r.success);
  // The output is the structured value itself, printed with an indent of two spaces.
  EXPECT_EQ(r.output, "{\n  \"count\": 2\n}");
  const auto calls = llm->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].directive);
  EXPECT_TRUE(calls[0].system_prompt->starts_with("You are the independent checker"));
}

TEST_F(TaskExecutorTest, AnAbortedRunStillEndsItsTask) {
  // A reply that never arrives keeps the child inside its model call, so the abort meets a run in
  // progress.
  llm->push(ScriptedLlmClient::Reply::hang());
  auto handle = rt.spawn(executor->execute_with_task_id_scoped("task-1", params("explore"), events, "parent",
                                                               std::nullopt, true));
  // The start is on the stream once the child is under way.
  rt.block_on([&]() -> async::Awaitable<void> {
    auto r = co_await seen.recv();
    EXPECT_EQ(std::get<events::AgentEvent>(r).tag(), "subagent_start");
  }());
  rt.block_on(handle.abort());
  const auto tags = tags_until_end();
  ASSERT_FALSE(tags.empty());
  EXPECT_EQ(tags.back(), "subagent_end");
  auto snapshot = rt.block_on(tracker->get("task-1"));
  ASSERT_TRUE(snapshot);
  // Which final status an abort leaves is not fixed here, just that the task no longer counts as
  // running.
  EXPECT_NE(snapshot->status, subagent_task_tracker::SubagentStatus::Running);
}

// In the foreground an unknown agent throws without an event. Here the caller already has its id
// by then, so the failure has to arrive as an end that matches the announced start.
TEST_F(TaskExecutorTest, BackgroundTaskOfAnUnknownAgentEndsFailed) {
  // Started from a run on the runtime, as the task tool does.
  const std::string id = rt.block_on([&]() -> async::Awaitable<std::string> {
    co_return TaskExecutor::execute_background_with_parent_cancellation(executor, params("nope"), events,
                                                                        "parent", std::nullopt);
  }());
  EXPECT_TRUE(id.starts_with("task-"));
  // Five characters of "task-" and the 36 of a UUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(id.size(), 5u + 36u);
  std::vector<events::AgentEvent> got;
  rt.block_on([&]() -> async::Awaitable<void> {
    for (int i = 0; i < 2; ++i) got.push_back(std::get<events::AgentEvent>(co_await seen.recv()));
  }());
  ASSERT_TRUE(got[0].get_if<events::SubagentStart>());
  const auto* end = got[1].get_if<events::SubagentEnd>();
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->success);
  EXPECT_EQ(end->output, "Task failed before child execution started: Unknown agent type: 'nope'");
}

}  // namespace
}  // namespace nyx::tools::task
