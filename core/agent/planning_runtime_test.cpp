// The planned run: hooks, goal and plan from the model or the pre-analysis,
// the plan's execution and the achievement check, with their events.
#include "core/agent/planning_runtime.hpp"

#include <gtest/gtest.h>

#include "core/agent/planning_prompts.hpp"
#include "core/agent/planning_test_support.hpp"
#include "core/error/code_error.hpp"
#include "core/retry/non_retryable.hpp"

namespace nyx::agent {
namespace {

using Script = testing::ScriptedLlmClient;

// A single step without tool, dependencies or criteria: the reader accepts the missing fields and
// the step is run by one model call, so the tests using this plan push one more reply after it.
constexpr std::string_view kOneStepPlan =
    R"({"goal": "G", "complexity": "Simple", "steps": [{"id": "s1", "description": "write it"}]})";

struct PlanningRuntimeTest : ::testing::Test, test::PlanningFixture {
  std::optional<planning::PreAnalysis> pre_analysis;

  AgentResult run(std::string prompt = "Build the thing") {
    // The loop is copied at each run, so config and client changes take effect when made before
    // this call and not after it.
    auto shared = std::make_shared<const AgentLoop>(loop);
    return rt.block_on(
        execute_with_planning(shared, {}, std::move(prompt), cancel, "s-1", channel.sender(), pre_analysis));
  }
  // Gives the message of a thrown Error, or "no error" so that a run that succeeds fails the
  // comparison; other exceptions pass through to the test.
  std::string run_error(std::string prompt = "Build the thing") {
    try {
      run(std::move(prompt));
    } catch (const Error& e) {
      return e.what();
    }
    return "no error";
  }
};

TEST_F(PlanningRuntimeTest, HookRefusalsEndTheRunBeforeAnything) {
  loop.config.hook_engine = hooks;
  using R = hooks::HookResult;
  // The messages reach the caller word for word, since execute_with_planning throws the hook's
  // refusal as an Error without a context.
  const std::pair<R, std::string> cases[] = {
      {R{R::Block{"not today"}}, "Planning blocked by hook: not today"},
      {R{R::Retry{1000}}, "Planning hook requested retry after 1000ms"},
      {R{R::Escalate{"needs a human", std::nullopt}}, "Planning hook escalated: needs a human"},
      {R{R::Escalate{"needs a human", "ops"}}, "Planning hook escalated for ops: needs a human"},
  };
  for (const auto& [answer, message] : cases) {
    SCOPED_TRACE(message);
    hooks->pre_planning_answer = answer;
    EXPECT_EQ(run_error(), message);
    EXPECT_EQ(llm->call_count(), 0u);
    EXPECT_TRUE(channel.drain().empty());
  }
  EXPECT_TRUE(hooks->of_kind<hooks::PostPlanningEvent>().empty());
  const auto fired = hooks->of_kind<hooks::PrePlanningEvent>();
  // The four cases share one hooks object, so one event per case adds up here.
  ASSERT_EQ(fired.size(), 4u);
  EXPECT_EQ(fired[0].task_description, "Build the thing");
}

TEST_F(PlanningRuntimeTest, GoalTrackingRunInOrder) {
  loop.config.goal_tracking = true;
  loop.config.hook_engine = hooks;
  // The replies are used up in call order: goal, plan, the one step, achievement. With tracking
  // off the goal and achievement calls would not be made and the order would shift.
  llm->push_text(R"({"description": "The thing exists", "success_criteria": ["built", "tested"]})");
  llm->push_text(std::string(kOneStepPlan));
  llm->push_text("Built and tested.");
  llm->push_text(R"({"achieved": true, "progress": 1.0, "remaining_criteria": []})");
  const AgentResult result = run();

  EXPECT_EQ(result.text, "Built and tested.");
  const auto calls = llm->calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].system_prompt, std::string(kGoalExtractionSystemText));
  EXPECT_EQ(calls[1].system_prompt, std::string(kPlanCreationSystemText));
  EXPECT_TRUE(calls[0].tools.empty());
  EXPECT_EQ(prompts_seen()[0], "Build the thing");
  // The criteria are joined with "; ", and since the run has no verification reports the state is
  // the bare answer.
  EXPECT_EQ(prompts_seen()[3],
            "Goal: The thing exists\nSuccess Criteria: built; tested\nCurrent State: Built and tested.");
  // execute_with_planning itself sends the first three and the last two of these; the ones between
  // come from the calls it makes.
  EXPECT_EQ(planning_tags(),
            (std::vector<std::string>{"planning_start", "goal_extracted", "planning_end", "task_updated",
                                      "task_updated", "step_start", "task_updated", "step_end",
                                      "goal_progress", "goal_achieved", "agent_end"}));
  const auto post = hooks->of_kind<hooks::PostPlanningEvent>();
  ASSERT_EQ(post.size(), 1u);
  EXPECT_TRUE(post[0].success);
  EXPECT_EQ(post[0].subtasks, std::vector<std::string>{"write it"});
}

// The goal and the achievement step fail here while the plan is read normally; each failure logs a
// warning and goes on with a local substitute.
TEST_F(PlanningRuntimeTest, FallbacksKeepTheRunGoing) {
  loop.config.goal_tracking = true;
  llm->push_text("I cannot do JSON today");                     // goal: fallback
  llm->push_text(std::string(kOneStepPlan));                    // plan
  llm->push_text("Done.");                                      // the step
  for (int i = 0; i < 3; ++i) llm->push_text("not an object");  // achievement: repairs used up
  const AgentResult result = run("short");
  EXPECT_EQ(result.text, "Done.");
  // One goal call, one plan call, one step and three achievement tries: the first and the two
  // repairs allowed by max_repair_attempts.
  EXPECT_EQ(llm->call_count(), 6u);
  // The fallback goal takes the request as its description and brings two stock criteria.
  EXPECT_EQ(prompts_seen()[3],
            "Goal: short\nSuccess Criteria: Task is completed successfully; All requirements are "
            "met\nCurrent State: "
            "Done.");
  const auto tags = planning_tags();
  EXPECT_EQ(std::count(tags.begin(), tags.end(), "goal_achieved"), 0);
  EXPECT_EQ(tags.back(), "agent_end");
  std::vector<std::string> warnings;
  for (const auto& m : log_messages(log::Level::Warn)) {
    if (m.starts_with("LLM ")) warnings.push_back(m);
  }
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0],
            "LLM goal extraction failed, using fallback: Failed to parse goal JSON from LLM response");
  EXPECT_EQ(warnings[1],
            "LLM achievement check failed, using fallback: LLM achievement structured generation failed");
}

TEST_F(PlanningRuntimeTest, ControlErrorsEndPlanningWithoutFallback) {
  struct Case {
    const char* name;
    std::function<std::exception_ptr()> error;
    bool cancel;
  };
  // The first two are control errors by type, found under the context that the call adds. The
  // third is an ordinary Error that counts only because the token is cancelled when it is thrown.
  const Case cases[] = {
      {"non-retryable", [] { return std::make_exception_ptr(retry::NonRetryableLlmError("quota gone")); },
       false},
      {"budget",
       [] { return std::make_exception_ptr(error::CodeError::budget_exhausted("tokens", "spent")); }, false},
      {"cancelled while failing", [] { return std::make_exception_ptr(Error("reset")); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Client, hooks and token are new for each case: call numbers and recorded events start from
    // zero, and the cancelled token of one case cannot end the next.
    llm = std::make_shared<test::FailingCallLlm>();
    loop.llm_client = llm;
    loop.config.hook_engine = hooks = std::make_shared<test::PlanningHooks>();
    cancel = async::CancellationToken();
    // Goal tracking is off, so the first model call is plan creation.
    llm->fail_at = 1;
    llm->error = c.error;
    if (c.cancel) llm->cancel_on_failure = cancel;
    const std::string error = run_error();
    // The thrown text is the context, a colon and the cause; the hook below gets the context
    // alone.
    EXPECT_TRUE(error.starts_with("LLM call failed during plan creation: ")) << error;
    const auto post = hooks->of_kind<hooks::PostPlanningEvent>();
    ASSERT_EQ(post.size(), 1u);
    EXPECT_EQ(post[0].error, "LLM call failed during plan creation");
    EXPECT_FALSE(post[0].success);
    EXPECT_EQ(planning_tags(), std::vector<std::string>{"planning_start"});
    // A warning here would mean that a fallback was taken.
    EXPECT_TRUE(log_messages(log::Level::Warn).empty());
  }
}

TEST_F(PlanningRuntimeTest, PreAnalysisPlansUnlessTheHookChangedTheRequest) {
  loop.config.hook_engine = hooks;
  planning::PreAnalysis analysis;
  analysis.goal = planning::AgentGoal::create("from pre-analysis");
  analysis.execution_plan = planning::ExecutionPlan::create("Refactor", planning::Complexity::Simple);
  analysis.execution_plan.add_step(planning::Task::create("p1", "refactor it"));
  pre_analysis = analysis;

  llm->push_text("Refactored.");
  run("Refactor the parser");
  // One prompt only, and it is the step's: with a pre-analysis neither goal nor plan is asked of
  // the model.
  EXPECT_EQ(prompts_seen(), std::vector<std::string>{"Execute step 1: refactor it\n"});
  const auto events = channel.drain();
  for (const auto& e : events) {
    if (const auto* end = e.get_if<events::PlanningEnd>()) {
      // "Refactor" does not contain "Refactor the parser", so the request is put before it.
      EXPECT_EQ(
          end->plan.goal,
          "Original user request and planning context:\nRefactor the parser\n\nPlanner goal:\nRefactor");
    }
  }

  // A hook that rewrites the request drops the pre-analysis: the model plans.
  hooks->pre_planning_answer =
      hooks::HookResult{hooks::HookResult::Continue{json::Value{{"modified_task", "Rewrite"}}}};
  llm->push_text(std::string(kOneStepPlan));
  llm->push_text("Rewritten.");
  run("Refactor the parser");
  const auto seen = prompts_seen();
  // The client is the same as in the first run, so its prompts add up: one step before, then the
  // plan request and the new step, three in all.
  ASSERT_EQ(seen.size(), 3u) << ::testing::PrintToString(seen);
  EXPECT_NE(seen[1], "Refactor the parser");
  for (const auto& e : channel.drain()) {
    // planning_start carries the request as the hook left it, the same text that the plan call
    // gets.
    if (const auto* start = e.get_if<events::PlanningStart>()) EXPECT_EQ(start->prompt, seen[1]);
  }
  EXPECT_EQ(hooks->of_kind<hooks::PrePlanningEvent>().back().task_description, "Refactor the parser");
}

// A plan reply with `count` independent steps s0, s1, ...; `edit` changes the
// step list before it is written.
std::string plan_reply(std::size_t count, const std::function<void(json::Value&)>& edit = {},
                       std::optional<std::string> tool = std::nullopt) {
  json::Value steps = json::Value::array();
  for (std::size_t i = 0; i < count; ++i) {
    steps.push_back({{"id", "s" + std::to_string(i)}, {"description", "step " + std::to_string(i)}});
    if (tool) steps.back()["tool"] = *tool;
  }
  // Runs after the steps are filled in, so an edit may index up to count - 1.
  if (edit) edit(steps);
  return json::Value{{"goal", "G"}, {"complexity", "Simple"}, {"steps", std::move(steps)}}.dump();
}

// A plan that cannot run is never executed (before, one with a repeated id
// kept the model answering until cancelled, and the others ended at once on
// the last reply before them): the prompt gets one real turn in the main loop,
// whose answer is the run's.
TEST_F(PlanningRuntimeTest, PlansThatCannotRunLeaveThePromptToTheMainLoop) {
  // Expected when the reader rejects the plan: plan_scoped then returns a plan without steps,
  // which causes the second warning as well. Plans the reader lets through are stopped only by
  // plan_run_refusal and log the second alone.
  constexpr std::string_view kRefused =
      "LLM plan creation failed, using fallback: Failed to parse plan JSON from LLM response";
  constexpr std::string_view kMainLoop = "Plan cannot be executed; running the prompt in the main loop";
  struct Case {
    const char* name;
    std::string reply;
    bool refused_by_reader;
  };
  const Case cases[] = {
      {"repeated id", plan_reply(2, [](json::Value& s) { s[1]["id"] = "s0"; }), true},
      {"no steps", plan_reply(0), false},
      {"cycle",
       plan_reply(3,
                  [](json::Value& s) {
                    // s1 and s2 wait for each other while s0 is free. One runnable step is not
                    // enough: the plan is refused as a whole.
                    s[1]["dependencies"] = {"s2"};
                    s[2]["dependencies"] = {"s1"};
                  }),
       false},
      {"unknown dependency", plan_reply(2, [](json::Value& s) { s[1]["dependencies"] = {"ghost"}; }), false},
      {"257 steps", plan_reply(257), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    llm = std::make_shared<test::FailingCallLlm>();
    loop.llm_client = llm;
    cancel = async::CancellationToken();
    // A run that keeps calling is stopped at the tenth call.
    llm->fail_at = 10;
    // Failing and cancelling together make the tenth call a control error, so a runaway ends in an
    // exception instead of another fallback.
    llm->error = [] { return std::make_exception_ptr(Error("runaway")); };
    llm->cancel_on_failure = cancel;
    logs->clear();
    llm->push_text(c.reply);
    llm->push_text("Answered.");
    const AgentResult result = run();

    EXPECT_EQ(result.text, "Answered.");
    EXPECT_EQ(llm->call_count(), 2u);
    // The plan call and the main loop get the same prompt; the system text tells the two apart.
    EXPECT_EQ(prompts_seen(), (std::vector<std::string>{"Build the thing", "Build the thing"}));
    EXPECT_NE(llm->calls()[1].system_prompt, std::string(kPlanCreationSystemText));
    EXPECT_EQ(planning_tags(), (std::vector<std::string>{"planning_start", "planning_end", "agent_end"}));
    std::vector<std::string> expected_warnings;
    if (c.refused_by_reader) expected_warnings.emplace_back(kRefused);
    expected_warnings.emplace_back(kMainLoop);
    EXPECT_EQ(log_messages(log::Level::Warn), expected_warnings);
  }

  // A pre-analysis plan is checked the same way.
  llm = std::make_shared<test::FailingCallLlm>();
  loop.llm_client = llm;
  planning::PreAnalysis analysis;
  analysis.execution_plan = planning::ExecutionPlan::create("G", planning::Complexity::Simple);
  auto looped = planning::Task::create("p1", "loop");
  // A step that depends on itself is the shortest cycle.
  looped.dependencies = {"p1"};
  analysis.execution_plan.add_step(std::move(looped));
  pre_analysis = analysis;
  llm->push_text("Answered.");
  EXPECT_EQ(run().text, "Answered.");
  // Seeing the prompt itself and not "Execute step 1" shows that the main loop answered.
  EXPECT_EQ(prompts_seen(), std::vector<std::string>{"Build the thing"});
}

// The longest plan allowed runs as planned; its steps go to the delegation
// tool in one wave, so the model is asked once.
TEST_F(PlanningRuntimeTest, APlanOf256StepsIsExecuted) {
  // 256 is the largest count accepted; 257 is refused in the test above. The hint "task" on every
  // step is what makes should_delegate_plan_wave send the wave as a single parallel_task call.
  llm->push_text(plan_reply(256, {}, "task"));
  parallel_tool->push({"all done"});
  const AgentResult result = run();
  EXPECT_EQ(llm->call_count(), 1u);
  const auto calls = parallel_tool->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["tasks"].size(), 256u);
  // No model turn follows the tool, so its output becomes the answer.
  EXPECT_EQ(result.text, "all done");
  EXPECT_TRUE(log_messages(log::Level::Warn).empty());
  const auto tags = planning_tags();
  EXPECT_EQ(std::count(tags.begin(), tags.end(), "step_end"), 256);
}

TEST(PlanningRuntimeRules, GoalContextAndControlErrors) {
  // Each row is request, goal, expected goal. In the last one the goal already holds the request,
  // so it comes back with its own spaces and not trimmed.
  const std::tuple<const char*, const char*, const char*> goals[] = {
      {"   ", "Goal", "Goal"},
      {"fix bug", "Fix Bug",
       "Original user request and planning context:\nfix bug\n\nPlanner goal:\nFix Bug"},
      {" fix bug ", "Please fix bug now", "Please fix bug now"},
      {"a", "  a  ", "  a  "},
  };
  for (const auto& [request, goal, expected] : goals) {
    auto plan = planning::ExecutionPlan::create(goal, planning::Complexity::Simple);
    EXPECT_EQ(preserve_plan_goal_context(plan, request).goal, expected) << request;
  }

  async::CancellationToken live;
  async::CancellationToken stopped;
  stopped.cancel();
  // Rebuilds the shape that complete_planning_call produces, an Error with the given exception as
  // its cause, so the checks have to look below the outermost error.
  const auto wrapped = [](auto inner) {
    try {
      try {
        throw inner;
      } catch (const std::exception& e) {
        throw Error("LLM call failed during goal extraction", e);
      }
    } catch (...) {
      return std::current_exception();
    }
    return std::exception_ptr();
  };
  EXPECT_TRUE(planning_control_error(wrapped(retry::NonRetryableLlmError("401")), live));
  EXPECT_TRUE(planning_control_error(wrapped(error::CodeError::budget_exhausted("tokens", "spent")), live));
  // The same timeout is tried with both tokens: only the token decides between stopping and
  // falling back.
  EXPECT_TRUE(planning_control_error(wrapped(Error("timeout")), stopped));
  EXPECT_FALSE(planning_control_error(wrapped(Error("timeout")), live));
}

}  // namespace
}  // namespace nyx::agent
