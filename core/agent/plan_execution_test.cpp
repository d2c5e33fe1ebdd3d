// Plans run in passes of ready steps: in the loop over the scripted model,
// side by side, or through the delegation tools.
#include "core/agent/plan_execution.hpp"

#include <gtest/gtest.h>

#include "base/json/parser.hpp"
#include "base/json/writer.hpp"
#include "core/agent/parallel_step_result.hpp"
#include "core/agent/plan_step_delegation.hpp"
#include "core/agent/planning_test_support.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::agent {
namespace {

using planning::TaskStatus;

// Builds a plan from tuples of id, content and dependency ids. A step's number is its place in the
// list, so the third tuple is step 3 in prompts and events. Tool hints and success criteria are
// set on plan.steps afterwards.
planning::ExecutionPlan plan_of(
    std::string goal, std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> steps) {
  auto plan = planning::ExecutionPlan::create(std::move(goal), planning::Complexity::Medium);
  for (auto& [id, content, deps] : steps) {
    auto task = planning::Task::create(id, content);
    // Stored as given, so a test can name the step itself or an id that no step has.
    task.dependencies = deps;
    plan.add_step(std::move(task));
  }
  return plan;
}

struct PlanExecutionTest : ::testing::Test, test::PlanningFixture {
  AgentResult run(planning::ExecutionPlan plan, std::vector<llm::Message> history = {}) {
    // The loop is copied here, so a test has to finish changing loop.config before it calls run.
    auto shared = std::make_shared<const AgentLoop>(loop);
    // Blocks until the plan has ended, so the events can be drained afterwards, and an error from
    // execute_plan is thrown out of this call.
    return rt.block_on(
        execute_plan(shared, std::move(history), std::move(plan), "s-1", channel.sender(), cancel));
  }
  // Every task_updated's statuses of one step, in order.
  static std::vector<std::vector<TaskStatus>> statuses(const std::vector<events::AgentEvent>& events) {
    // One row for each task_updated and one column for each plan step, in plan order. The last row
    // is therefore the plan's final state, such as Failed, Pending, Completed for a, b and c.
    std::vector<std::vector<TaskStatus>> out;
    for (const auto& e : events) {
      if (const auto* t = e.get_if<events::TaskUpdated>()) {
        std::vector<TaskStatus> row;
        for (const auto& step : t->tasks) row.push_back(step.status);
        out.push_back(row);
      }
    }
    return out;
  }
};

// Steps a and c are ready together while b waits for a. Step a uses up both errors, c takes the
// one answer, and b can never become ready, so the plan ends with one step pending.
TEST_F(PlanExecutionTest, AFailedStepBlocksOnlyItsDependants) {
  loop.config.max_parallel_tasks = 0;  // the wave of a and c runs one step at a time, in order
  loop.config.goal_tracking = true;
  llm->push_error("model down");
  llm->push_error("model down");  // the loop's plain call after the stream failed to open
  // The spaces and newline around the answer check that the step summary is trimmed to "C done" in
  // the envelope.
  llm->push_response(testing::ScriptedLlmClient::text_response("  C done \n", {}, {5, 2, 7}));
  const AgentResult result =
      run(plan_of("g", {{"a", "do a", {}}, {"b", "do b", {"a"}}, {"c", "do c", {}}}),
          {llm::Message::user("earlier"), llm::Message{"assistant", {llm::ContentBlock::Text{"old"}}, {}}});

  // Step 1 appears twice because both of its model calls carried the same prompt. Step c keeps its
  // plan number 3, although it is the second step of its wave.
  EXPECT_EQ(prompts_seen(), (std::vector<std::string>{"Execute step 1: do a\n", "Execute step 1: do a\n",
                                                      "Execute step 3: do c\n"}));
  // Every branch saw the same snapshot: the history and the opening message.
  for (const auto& call : llm->calls()) {
    // Index 2 is the opening message, after the two history messages, so the size has to be
    // checked before it is read.
    ASSERT_GE(call.messages.size(), 3u);
    EXPECT_EQ(call.messages[2].text(),
              "Goal: g\n\nExecute the following plan step by step:\n1. do a\n2. do b\n3. do c\n");
  }
  ASSERT_EQ(result.messages.size(), 4u);  // history, opening, envelope: branch turns are not kept
  const json::Value envelope = json::parse(result.messages[3].text());
  EXPECT_EQ(envelope["type"], "parallel_results");
  // Only the steps that ran have an entry; b has none.
  ASSERT_EQ(envelope["steps"].size(), 2u);
  EXPECT_EQ(envelope["steps"][0]["status"], "failed");
  EXPECT_EQ(envelope["steps"][0]["step_number"], 1);
  EXPECT_FALSE(envelope["steps"][0]["error"].get<std::string>().empty());
  // Comparing the whole object also shows that a completed step has no error, data or key_findings
  // key, not even a null one.
  EXPECT_EQ(
      envelope["steps"][1],
      (json::Value{{"status", "completed"}, {"step_id", "c"}, {"step_number", 3}, {"summary", "C done"}}));
  EXPECT_EQ(result.text, "old");  // the last answer before the wave
  // All 7 tokens come from c's answer; a's failed calls add nothing.
  EXPECT_EQ(result.usage.total_tokens, 7u);

  const auto events = channel.drain();
  std::vector<std::string> tags;
  for (const auto& e : events) {
    const std::string tag(e.tag());
    // Other events are dropped here, so the check below pins only the order of the plan's own
    // events.
    if (tag == "task_updated" || tag == "step_start" || tag == "step_end" || tag == "goal_progress")
      tags.push_back(tag);
  }
  // Both step_start events come before the first step_end, even though the steps run one at a
  // time. Each step_end follows a task_updated, and a single goal_progress closes the wave of two
  // steps.
  EXPECT_EQ(tags, (std::vector<std::string>{"task_updated", "task_updated", "step_start", "step_start",
                                            "task_updated", "step_end", "task_updated", "step_end",
                                            "goal_progress"}));
  using S = TaskStatus;
  // The dependant of a failed step stays Pending; it is not marked Failed or Cancelled.
  EXPECT_EQ(statuses(events).back(), (std::vector<S>{S::Failed, S::Pending, S::Completed}));
  const auto warnings = log_messages(log::Level::Warn);
  EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                      "Plan deadlock detected: 1 pending steps with unresolvable dependencies"),
            warnings.end());
  const auto errors = log_messages(log::Level::Error);
  // Only the start of the text is matched, which names the step by its id and leaves the wording
  // of the error open.
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                          [](const std::string& m) { return m.starts_with("Plan step 'a' failed: "); }));
}

// Step x waits for itself and y for an id that is not in the plan, so z is the only step that
// becomes ready. Being alone, it runs on the plan's own conversation, not on a branch copy.
TEST_F(PlanExecutionTest, StepsOnThemselvesOrUnknownIdsNeverRun) {
  llm->push_text("Z done");
  const AgentResult result =
      run(plan_of("Ship {steps}", {{"x", "do x", {"x"}}, {"y", "do y", {"ghost"}}, {"z", "do z", {}}}));
  EXPECT_EQ(llm->call_count(), 1u);
  EXPECT_EQ(result.text, "Z done");
  // Unlike the turns of a wave's branches, a lone step's prompt and answer stay in the
  // conversation.
  ASSERT_EQ(result.messages.size(), 3u);  // opening, step prompt, answer
  const std::string list = "1. do x\n2. do y\n3. do z";
  // The {steps} in the goal is filled with the list too, so the list appears twice in the opening
  // message.
  EXPECT_EQ(result.messages[0].text(),
            "Goal: Ship " + list + "\n\nExecute the following plan step by step:\n" + list + "\n");
  EXPECT_EQ(result.messages[1].text(), "Execute step 3: do z\n");
  using S = TaskStatus;
  EXPECT_EQ(statuses(channel.drain()).back(), (std::vector<S>{S::Pending, S::Pending, S::Completed}));
  const auto warnings = log_messages(log::Level::Warn);
  EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                      "Plan deadlock detected: 2 pending steps with unresolvable dependencies"),
            warnings.end());
}

TEST_F(PlanExecutionTest, ACancelledWaveEndsEveryStepCancelled) {
  loop.config.max_parallel_tasks = 0;
  llm->fail_at = 1;  // the first branch's call stops the run, as a user pressing stop would
  // This is the token that run hands to execute_plan, so the failing model call also cancels the
  // whole plan.
  llm->cancel_on_failure = cancel;
  llm->error = [] { return std::make_exception_ptr(Error("stopped")); };
  llm->push_text("never seen");
  // Step c depends on a, so it is outside the wave that gets cancelled.
  const AgentResult result = run(plan_of("g", {{"a", "do a", {}}, {"b", "do b", {}}, {"c", "after", {"a"}}}));

  EXPECT_GE(llm->attempts(), 1u);         // the case happened: stopped inside the wave
  EXPECT_EQ(result.messages.size(), 1u);  // only the opening: nothing of the wave is kept
  EXPECT_EQ(result.usage.total_tokens, 0u);
  const auto events = channel.drain();
  std::vector<std::string> ends;
  for (const auto& e : events) {
    if (const auto* end = e.get_if<events::StepEnd>())
      ends.push_back(end->step_id + ":" + std::string(planning::json_name(end->status)));
  }
  // Both steps of the wave get a step_end, while c, which never started, gets none.
  EXPECT_EQ(ends, (std::vector<std::string>{"a:cancelled", "b:cancelled"}));
  // The closing task_updated comes after the last step_end and carries the statuses checked below.
  EXPECT_EQ(events.back().tag(), "task_updated");
  using S = TaskStatus;
  // Cancelling marks the steps of the wave only; c is left Pending.
  EXPECT_EQ(statuses(events).back(), (std::vector<S>{S::Cancelled, S::Cancelled, S::Pending}));
}

// Step a runs alone through the task tool. Once it is done, b and c are ready together and share
// one parallel_task call.
TEST_F(PlanExecutionTest, DelegatedStepsAndWavesGoThroughTheTools) {
  auto plan = plan_of("Ship the login", {{"a", "Find the login form", {}},
                                         {"b", "Design the new flow", {"a"}},
                                         {"c", "Add a smoke test", {"a"}}});
  // The spaces check that a hint is trimmed before it is compared.
  plan.steps[0].tool = " task ";
  // Steps b and c have different hints, but both are delegation hints, so the wave still goes out
  // as a single call.
  plan.steps[1].tool = "task";
  plan.steps[2].tool = "parallel_task";
  plan.steps[2].success_criteria = "green CI";
  task_tool->push({"found it in src/login.ts", true, std::nullopt});
  // The tool reports success as a whole while its second child failed, so the steps' statuses have
  // to come from the children. The first child has both an excerpt and an output, the second only
  // an output.
  parallel_tool->push(
      {"  b ok; c broke  ", true,
       json::Value{{"results",
                    json::Value::array({{{"success", true}, {"output_excerpt", "B ok"}, {"output", "long B"}},
                                        {{"success", false}, {"output", "C broke"}}})}}});
  const AgentResult result = run(std::move(plan));

  EXPECT_EQ(llm->call_count(), 0u);
  // Tool calls are counted, not steps: one for a, and one for b and c together.
  EXPECT_EQ(result.tool_calls_count, 2u);
  ASSERT_EQ(task_tool->calls().size(), 1u);
  // The word "find" in the content selects the explore agent. With no success criteria, the prompt
  // goes straight from the task to the closing request.
  EXPECT_EQ(task_tool->calls()[0],
            (json::Value{{"agent", "explore"},
                         {"description", "Find the login form"},
                         {"prompt",
                          "Plan goal/context:\nShip the login\n\nExecute plan step 1/3.\n\nTask:\nFind the "
                          "login form\n\nReturn a compact result with summary, evidence, risks, and "
                          "confidence."}}));
  ASSERT_EQ(parallel_tool->calls().size(), 1u);
  const json::Value wave = parallel_tool->calls()[0];
  EXPECT_EQ(wave["allow_partial_failure"], true);
  ASSERT_EQ(wave["tasks"].size(), 2u);
  // "Design" selects plan for b, and "smoke" selects verification for c.
  EXPECT_EQ(wave["tasks"][0]["agent"], "plan");
  EXPECT_EQ(wave["tasks"][1]["agent"], "verification");
  EXPECT_EQ(
      wave["tasks"][1]["prompt"],
      "Plan goal/context:\nShip the login\n\nExecute plan step 3/3.\n\nTask:\nAdd a smoke test\n\nSuccess "
      "criteria:\ngreen CI\n\nReturn a compact result with summary, evidence, risks, and confidence.");

  ASSERT_EQ(result.messages.size(), 4u);
  EXPECT_EQ(result.messages[1].role, "assistant");
  EXPECT_EQ(result.messages[1].text(), "found it in src/login.ts");
  // The tool's output is kept with its outer spaces, and one failed child is enough to choose the
  // text that reports failures.
  EXPECT_EQ(result.messages[2].text(),
            "Delegated parallel plan wave completed with failures:\n  b ok; c broke  ");
  // Each step's data is the child's whole entry. Step b's summary is the excerpt, not the longer
  // output, and c's output becomes its error while its summary stays empty.
  EXPECT_EQ(
      result.messages[3].text(),
      R"({"steps":[{"data":{"output":"long B","output_excerpt":"B ok","success":true},"status":"completed",)"
      R"("step_id":"b","step_number":2,"summary":"B ok"},{"data":{"output":"C broke","success":false},)"
      R"("error":"C broke","status":"failed","step_id":"c","step_number":3,"summary":""}],)"
      R"("type":"parallel_results"})");
  // The wave's failure text and the envelope do not count as answers, so the last answer is still
  // a's.
  EXPECT_EQ(result.text, "found it in src/login.ts");
}

TEST_F(PlanExecutionTest, AFailedDelegationIsAFailedStep) {
  auto plan = plan_of("", {{"a", "Check it", {}}, {"b", "then", {"a"}}});
  plan.steps[0].tool = "task";
  task_tool->push({"no worker available", false, std::nullopt});
  const AgentResult result = run(std::move(plan));
  // The opening and the failure note only: b depends on the failed step and never runs.
  ASSERT_EQ(result.messages.size(), 2u);
  // The conversation names the step by its content, not by its id.
  EXPECT_EQ(result.messages[1],
            llm::Message::user("Delegated plan step 'Check it' failed:\nno worker available"));
  EXPECT_EQ(
      task_tool->calls()[0]["prompt"],  // an empty goal leaves its block out
      "Execute plan step 1/2.\n\nTask:\nCheck it\n\nReturn a compact result with summary, evidence, risks, "
      "and confidence.");
  using S = TaskStatus;
  EXPECT_EQ(statuses(channel.drain()).back(), (std::vector<S>{S::Failed, S::Pending}));
}

TEST_F(PlanExecutionTest, AlreadyCancelledFailsAtOnce) {
  cancel.cancel();
  try {
    run(plan_of("g", {{"a", "do a", {}}}));
    // Reached only if run returns normally, which would mean that the cancelled token was not
    // noticed.
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Operation cancelled by user");
  }
  // Not even a first task_updated is sent.
  EXPECT_TRUE(channel.drain().empty());
}

TEST(PlanStepDelegation, AgentChoiceAndWaveRule) {
  // The first row also contains "test", but review is tried earlier, and its capitals show that
  // case is ignored. "planet" matches because keywords are found inside words. The last row
  // matches through its criteria alone.
  const std::tuple<const char*, const char*, const char*> choices[] = {
      {"Check for REGRESSION in the test suite", "", "review"},
      {"run the smoke test", "", "verification"},
      {"Design the cache", "", "plan"},
      {"locate the entry point", "", "explore"},
      {"tidy up", "", "general"},
      {"代码审查", "", "review"},
      {"name the planet", "", "plan"},
      {"tidy up", "all tests green", "verification"},
  };
  for (const auto& [content, criteria, agent] : choices) {
    auto step = planning::Task::create("s", content);
    // An empty string in the table leaves the criteria unset.
    if (*criteria) step.success_criteria = criteria;
    EXPECT_EQ(delegated_task_args_with_goal("g", step, 1, 1)["agent"], agent) << content;
  }
  auto spaced = planning::Task::create("s", "x");
  spaced.success_criteria = "   ";
  // A goal or criteria made only of spaces leaves its block out, just as an absent one does.
  EXPECT_EQ(
      delegated_task_args_with_goal("  ", spaced, 2, 5)["prompt"],
      "Execute plan step 2/5.\n\nTask:\nx\n\nReturn a compact result with summary, evidence, risks, and "
      "confidence.");

  testing::TempDir dir;
  AgentLoop loop;
  loop.tool_executor = tools::ToolExecutor::create(dir.path().string());
  auto hinted = [](std::optional<std::string> hint) {
    auto step = planning::Task::create("s", "c");
    step.tool = std::move(hint);
    return PlanWaveItem{step, 1};
  };
  EXPECT_TRUE(should_delegate_plan_step(hinted(" task ").step));
  // Hints are trimmed but case still matters, so "Task" is no delegation hint.
  EXPECT_FALSE(should_delegate_plan_step(hinted("Task").step));
  EXPECT_FALSE(should_delegate_plan_step(hinted("   ").step));
  // When every step is hinted, the answer is yes before any auto-delegation setting is read.
  EXPECT_TRUE(should_delegate_plan_wave(loop, {hinted("task"), hinted("parallel_task")}));
  EXPECT_FALSE(should_delegate_plan_wave(loop, {hinted("task"), hinted(std::nullopt)}));
  loop.config.auto_delegation.enabled = true;
  EXPECT_FALSE(should_delegate_plan_wave(loop, {hinted("task"), hinted(std::nullopt)}));  // no registry
}

TEST(PlanStepDelegation, ChildResultsAndEnvelope) {
  // One entry has fields of the wrong type, one has no success flag and one is not an object.
  // Asking for four children from these three also covers a missing entry.
  const json::Value metadata = {
      {"results", json::Value::array({{{"success", "yes"}, {"output_excerpt", 3}, {"output", "fallback"}},
                                      {{"output", "only output"}},
                                      7})}};
  const auto children = delegated_parallel_child_results(metadata, 4, false);
  ASSERT_EQ(children.size(), 4u);
  EXPECT_FALSE(children[0].success);            // "yes" is not a boolean: the default
  EXPECT_EQ(children[0].output, std::nullopt);  // a non-text excerpt gives none, not "output"
  EXPECT_EQ(children[1].output, "only output");
  EXPECT_EQ(children[2].entry, json::Value(7));  // kept whatever its kind
  EXPECT_EQ(children[3].entry, std::nullopt);
  // Without metadata there is still one child for each step asked for.
  EXPECT_EQ(delegated_parallel_child_results(std::nullopt, 2, true).size(), 2u);
  // A "results" that is not an array is ignored, so the default success stands.
  EXPECT_TRUE(delegated_parallel_child_results(json::Value{{"results", "x"}}, 1, true)[0].success);

  ParallelStepResult full{"s", "completed",           "sum", std::vector<std::string>{"k"},
                          "e", json::Value{{"z", 1}}, 4};
  // The second step shows that unset optional fields are left out, while an empty summary is still
  // written.
  EXPECT_EQ(
      json::to_string(
          ParallelStepResult::build_envelope({full, ParallelStepResult{"t", "failed", "", {}, {}, {}, 1}})),
      R"({"steps":[{"data":{"z":1},"error":"e","key_findings":["k"],"status":"completed","step_id":"s",)"
      R"("step_number":4,"summary":"sum"},{"status":"failed","step_id":"t","step_number":1,"summary":""}],)"
      R"("type":"parallel_results"})");
}

}  // namespace
}  // namespace nyx::agent
