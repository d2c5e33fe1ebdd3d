// The run entry over the scripted model: pre-analysis, style, planning
// decision, working prompt, automatic delegation and how the end is recorded.
#include "core/agent/execution_mode.hpp"

#include <gtest/gtest.h>

#include "core/agent/invocation_context.hpp"
#include "core/agent/planning_prompts.hpp"
#include "core/agent/planning_test_support.hpp"
#include "core/retry/non_retryable.hpp"
#include "testing/eventually.hpp"

namespace nyx::agent {
namespace {

using prompts::PlanningMode;

// Scripts a model answer to the pre-analysis. Only the planning flag, the optimized text and the
// intent vary; the goal and the single step "p1" are fixed, which is why the planned cases further
// down expect a prompt of "Execute step 1: do the step".
std::string pre_analysis_reply(bool requires_planning, std::string optimized,
                               std::string_view intent = "GeneralPurpose") {
  const json::Value reply = {
      {"intent", intent},
      {"requires_planning", requires_planning},
      {"goal", {{"description", "the goal"}, {"success_criteria", json::Value::array()}}},
      {"execution_plan",
       {{"complexity", "Simple"},
        {"steps", json::Value::array({{{"id", "p1"}, {"description", "do the step"}}})}}},
      {"optimized_input", optimized}};
  return reply.dump();
}

// Keeps every log message and stops the run when a given one is logged.
class StopWhenLogged final : public log::CaptureSink {
 public:
  // The token is held as a copy, so the class relies on copies sharing one cancellation state with
  // the token the run was given.
  StopWhenLogged(std::string at, async::CancellationToken token)
      : at_(std::move(at)), token_(std::move(token)) {}
  void write(const log::Event& event) override {
    // Cancelling from inside the sink ties the cancellation to the point where the run logs this
    // message, so the test needs no timer. The event is still captured afterwards, so messages()
    // includes the one that triggered the stop.
    if (event.message == at_) {
      token_.cancel();
      fired_ = true;
    }
    CaptureSink::write(event);
  }
  bool fired() const { return fired_.load(); }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.message);
    return out;
  }

 private:
  std::string at_;
  async::CancellationToken token_;
  // Atomic, so that a write on another thread can be read by the test without a data race.
  std::atomic<bool> fired_{false};
};

struct ExecutionModeTest : ::testing::Test, test::PlanningFixture {
  ExecutionModeTest() { loop.run_id = "run-7"; }

  // Builds a new invocation for each call from the fixture's present loop, channel and token. A
  // test can therefore replace the config, the model or the token between runs and the next run
  // picks it up. The history is empty, so the prompts seen come from the run itself.
  AgentResult run(std::string prompt) {
    InvocationContext invocation = loop.invocation_context("run-7", "s-1", channel.sender(), cancel);
    return rt.block_on(execute_with_invocation(loop, {}, std::move(prompt), std::move(invocation)));
  }
  // Returns the text of the Error that ended the run. A run that succeeds gives "no error", which
  // makes the comparison in the test fail instead of passing unnoticed; exceptions of other types
  // go through to the test framework.
  std::string run_error(std::string prompt) {
    try {
      run(std::move(prompt));
    } catch (const Error& e) {
      return e.what();
    }
    return "no error";
  }
  // Judges by the planning_start event, not by the result text, which is the same either way. The
  // mode table ends with an unplanned case after planned ones, so it relies on planning_tags() not
  // returning the events of earlier runs again.
  bool planned() {
    const auto tags = planning_tags();
    return std::find(tags.begin(), tags.end(), "planning_start") != tags.end();
  }
};

TEST_F(ExecutionModeTest, DisabledMakesNoCallAndKeepsThePromptAsReceived) {
  loop.config.planning_mode = PlanningMode::Disabled;
  // One reply is enough because the loop makes the only call; a pre-analysis would have consumed
  // it. The exact list of prompts below proves this, and also that the outer spaces and the
  // newline survive. Similar wording does start a plan under Auto in the table below, so here it
  // is the mode that prevents it.
  llm->push_text("Here is the plan.");
  const AgentResult result = run("  Plan the architecture of the cache  \n");
  EXPECT_EQ(result.text, "Here is the plan.");
  EXPECT_EQ(prompts_seen(), std::vector<std::string>{"  Plan the architecture of the cache  \n"});
  EXPECT_FALSE(planned());
  const auto debug = log_messages(log::Level::Debug);
  EXPECT_NE(std::find(debug.begin(), debug.end(), "Intent classified locally"), debug.end());
  const auto info = log_messages(log::Level::Info);
  EXPECT_EQ(info.front(), "nyx.agent.execute started");
  EXPECT_NE(std::find(info.begin(), info.end(), "nyx.agent.execute completed"), info.end());
}

TEST_F(ExecutionModeTest, ModeAndPreAnalysisDecideThePlannedRun) {
  struct Case {
    const char* name;
    PlanningMode mode;
    std::optional<std::string> reply;  // none: the pre-analysis fails (no JSON in three answers)
    std::string prompt;
    bool planned;
    std::string working_prompt;  // what the loop or the plan's step saw first
  };
  // The first two rows differ in whether the optimized text holds the request: "Say hi to Ada
  // nicely" contains the trimmed "hi to Ada" and is used alone, while "Greet" does not contain "hi
  // there", so both are sent with labels. The last two have no usable pre-analysis: the local
  // style then decides, and the unplanned one passes its prompt on untrimmed.
  const Case cases[] = {
      {"auto, no planning", PlanningMode::Auto, pre_analysis_reply(false, "Say hi to Ada nicely"),
       "  hi to Ada ", false, "Say hi to Ada nicely"},
      {"auto, combined prompt", PlanningMode::Auto, pre_analysis_reply(false, "Greet"), "hi there", false,
       "Original user request:\nhi there\n\nPlanner-optimized request:\nGreet"},
      {"auto, planning", PlanningMode::Auto, pre_analysis_reply(true, ""), "ship it", true,
       "Execute step 1: do the step\n"},
      {"enabled overrides", PlanningMode::Enabled, pre_analysis_reply(false, ""), "ship it", true,
       "Execute step 1: do the step\n"},
      {"auto, failed, plan style", PlanningMode::Auto, std::nullopt, "Plan the architecture", true, ""},
      {"auto, failed, general", PlanningMode::Auto, std::nullopt, "  say hi ", false, "  say hi "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new model per case keeps calls and unused replies from leaking into the next one. The loop
    // holds its own pointer, so it has to be redirected as well.
    llm = std::make_shared<test::FailingCallLlm>();
    loop.llm_client = llm;
    loop.config.planning_mode = c.mode;
    if (c.reply) {
      llm->push_text(*c.reply);
    } else {
      // Replies are used in the order pushed, so the three bad answers must come first to use up
      // the pre-analysis attempts. Only then may the plan reply follow, and the final "answer"
      // goes to the loop or to the plan's step.
      for (int i = 0; i < 3; ++i) llm->push_text("no JSON here");
      if (c.planned)
        llm->push_text(R"({"goal":"g","complexity":"Simple","steps":[{"id":"a","description":"x"}]})");
    }
    llm->push_text("answer");
    const AgentResult result = run(c.prompt);
    EXPECT_EQ(result.text, "answer");
    EXPECT_EQ(planned(), c.planned);
    const auto calls = llm->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_TRUE(
        calls[0].system_prompt.value_or("").starts_with(kPreAnalysisSystemText));  // then the mode's rule
    EXPECT_EQ(calls[0].messages.size(), 1u);                                       // the history is not shown
    // The request is quoted with its outer spaces, as in "  hi to Ada "; trimming happens only
    // when the working prompt is built from the reply.
    EXPECT_EQ(calls[0].messages[0].text(),
              "Analyze this user request and return a compact pre-analysis object. Use at most 5 execution "
              "steps.\n\nUser request:\n" +
                  c.prompt);
    // An empty working_prompt means the row makes no claim about it, as in the failed case that
    // still plans.
    if (!c.working_prompt.empty()) EXPECT_EQ(prompts_seen().back(), c.working_prompt);
  }
}

TEST_F(ExecutionModeTest, ControlErrorAndCancellationExits) {
  // A non-retryable pre-analysis failure: the error event, then the error; no end is recorded.
  llm->fail_at = 1;
  llm->error = [] { return std::make_exception_ptr(retry::NonRetryableLlmError("invalid api key")); };
  const std::string refused = run_error("hi");
  EXPECT_TRUE(refused.starts_with("LLM pre-analysis structured generation failed")) << refused;
  std::vector<std::string> error_events;
  // The event carries the model's own message, while the thrown error puts the pre-analysis prefix
  // first. Draining also empties the channel, so the check for no events after the next run sees
  // that run alone.
  for (const auto& e : channel.drain()) {
    if (const auto* error = e.get_if<events::Error>()) error_events.push_back(error->message);
  }
  EXPECT_EQ(error_events, std::vector<std::string>{"invalid api key"});
  EXPECT_TRUE(log_messages(log::Level::Warn).empty());  // neither the fallback nor "execute failed"

  // Cancelled while the call fails: the call's own error, not the cancellation text.
  llm = std::make_shared<test::FailingCallLlm>();
  loop.llm_client = llm;
  llm->fail_at = 1;
  llm->error = [] { return std::make_exception_ptr(Error("connection reset")); };
  // The model cancels this token as its call fails. The fixture's token stays cancelled from then
  // on, which is why the third part needs a new one.
  llm->cancel_on_failure = cancel;
  const std::string own = run_error("hi");
  EXPECT_TRUE(own.starts_with("LLM pre-analysis structured generation failed")) << own;
  EXPECT_TRUE(planning_tags().empty());  // no error event: not a model refusal

  // Cancelled after a good pre-analysis: stopped before delegation, loop or plan.
  llm = std::make_shared<test::FailingCallLlm>();
  loop.llm_client = llm;
  // Must come before the stopper is built, since the stopper and the run have to share this new
  // token.
  cancel = async::CancellationToken();
  llm->push_text(pre_analysis_reply(false, ""));
  // Left unused on purpose: a call count of 1 shows that the run stopped before asking again.
  llm->push_text("never asked");
  auto stopper = std::make_shared<StopWhenLogged>("Pre-analysis completed", cancel);
  log::ScopedSink stop_guard(stopper);
  EXPECT_EQ(run_error("hi"), "Operation cancelled by user");
  EXPECT_TRUE(stopper->fired());
  EXPECT_EQ(llm->call_count(), 1u);
  const auto after = stopper->messages();
  EXPECT_EQ(std::count(after.begin(), after.end(), "nyx.agent.execute failed"), 0);
}

TEST_F(ExecutionModeTest, AutoDelegationHandsOverFirst) {
  // With planning off there is no pre-analysis call, so the single scripted reply goes to the loop
  // that runs after the delegation.
  loop.config.planning_mode = PlanningMode::Disabled;
  loop.config.hook_engine = hooks;
  loop.config.auto_delegation.enabled = true;
  struct OneAgent final : subagent::AgentRegistry {
    std::vector<subagent::AgentDefinition> list() const override { return {{"review", "Critic.", false}}; }
    std::vector<subagent::AgentDefinition> list_visible() const override { return list(); }
    std::optional<subagent::AgentDefinition> get(std::string_view n) const override {
      if (n == "review") return list()[0];
      return std::nullopt;
    }
  };
  loop.config.agent_registry = std::make_shared<OneAgent>();
  task_tool->push({"auth looks fine", true, std::nullopt});
  llm->push_text("Reviewed.");
  const AgentResult result = run("@review check the auth module");

  // The scripted model asks for no tool, so the count of 1 is the delegated task itself.
  EXPECT_EQ(result.tool_calls_count, 1u);
  ASSERT_EQ(task_tool->calls().size(), 1u);
  EXPECT_EQ(task_tool->calls()[0]["agent"], "review");
  // The findings are appended to the prompt as JSON with its keys in alphabetical order. The odd
  // confidence is 0.96 held as a 32-bit float and printed as a double, so changing its type would
  // change this text.
  EXPECT_EQ(
      prompts_seen().back(),
      "@review check the auth module\n\nAutomatic subagent context:\n"
      R"({"failed":false,"metadata":null,"output":"auth looks fine","reason":"high-confidence specialist match",)"
      R"("tasks":[{"agent":"review","confidence":0.9599999785423279,"description":"Auto-delegated to review for: )"
      R"(@review check the auth module"}],"tool":"task","type":"auto_delegation_results"})"
      "\n\nUse the subagent findings as evidence, but make the final decision yourself.");
  // The hook call is detached: its record shows up on the hook's own thread.
  ASSERT_TRUE(testing::eventually([&] { return !hooks->of_kind<hooks::PostResponseEvent>().empty(); }));
  const auto seen = hooks->of_kind<hooks::PostResponseEvent>();
  EXPECT_EQ(seen[0].tool_calls_count, 1u);
  EXPECT_EQ(seen[0].duration_ms, 0u);

  // A synthesis prompt is never handed over.
  llm->push_text("Synthesised.");
  // The marker counts even after a leading space, and it wins over the explicit @review. The call
  // total stays at 1, left from the first run.
  run(" [synthesis] @review check the auth module");
  EXPECT_EQ(task_tool->calls().size(), 1u);
}

// Pins the exact byte lengths, so even an added space in a model text fails here and the number
// must be changed knowingly. An edit that keeps the length goes unnoticed, apart from the ending
// checked last.
TEST(ExecutionModeRules, ModelTextsKeepTheirLengths) {
  EXPECT_EQ(kPreAnalysisSystemText.size(), 2356u);
  EXPECT_EQ(kGoalExtractionSystemText.size(), 502u);
  EXPECT_EQ(kPlanCreationSystemText.size(), 385u);
  EXPECT_EQ(kAchievementSystemText.size(), 1172u);
  EXPECT_TRUE(kPreAnalysisSystemText.ends_with("explanation.\n"));
}

TEST(ExecutionModeRules, WorkingPromptFromAPreAnalysis) {
  // Both texts are trimmed before they are compared, so row two matches despite its spaces. A
  // blank request adds no label and leaves the trimmed optimized text; when both are empty the
  // result is empty too, not an error.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"  fix the bug ", "", "fix the bug"},
      {"fix the bug", "  fix the bug  ", "fix the bug"},
      {"fix the bug", "Please fix the bug in parser.rs", "Please fix the bug in parser.rs"},
      {"fix the bug", "Repair parser",
       "Original user request:\nfix the bug\n\nPlanner-optimized request:\nRepair parser"},
      {"   ", " only optimized ", "only optimized"},
      {"", "", ""},
  };
  for (const auto& [request, optimized, expected] : cases)
    EXPECT_EQ(preserve_original_prompt_for_execution(request, optimized), expected)
        << request << "|" << optimized;
}

}  // namespace
}  // namespace nyx::agent
