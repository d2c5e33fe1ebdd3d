// Reading the model's planning replies, the schemas sent for them and the
// local stand-ins.
#include "core/planning/llm_planner.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/error.hpp"
#include "base/json/parser.hpp"
#include "base/json/writer.hpp"
#include "core/planning/plan_refusal.hpp"

namespace nyx::planning {
namespace {

namespace lp = llm_planner;
using prompts::AgentStyle;

json::Value parsed(std::string_view text) { return json::parse(text); }

// The message chain of what `f` throws.
template <class F>
std::vector<std::string> error_chain(F&& f) {
  // Only nyx::Error is caught; an exception of another type leaves the helper and fails the test.
  // A call that does not throw gives the single entry "no error", which matches none of the
  // expected messages.
  try {
    f();
  } catch (const Error& e) {
    return e.chain();
  }
  return {"no error"};
}

// Gives a complete pre-analysis reply with at most one top-level key changed. A discarded value
// removes the key, another value replaces it, and an empty key name leaves the reply as it stands.
json::Value reply_with(std::string_view member, json::Value value) {
  // The base reply has irregular spots that must still read: a null tool, a dependency on the
  // unknown step "ghost", "bash" listed twice and the unknown key "extra".
  json::Value reply = parsed(R"({
    "intent": "Plan", "requires_planning": true,
    "goal": {"description": "Ship v2", "success_criteria": ["tests pass", "docs updated"]},
    "execution_plan": {"complexity": "Complex", "steps": [
      {"id": "s1", "description": "read", "tool": null},
      {"id": "s2", "description": "edit", "tool": "edit", "dependencies": ["s1", "ghost"],
       "success_criteria": "compiles"}],
      "required_tools": ["bash", "read", "bash"]},
    "optimized_input": "Ship v2 of the parser", "extra": 1})");
  // Tested before the name, so a discarded value means removal and is never stored in the reply.
  if (value.is_discarded()) {
    reply.erase(std::string(member));
  } else if (!member.empty()) {
    reply[std::string(member)] = std::move(value);
  }
  return reply;
}

TEST(LlmPlanner, PreAnalysisReadsTheWholeReply) {
  // With an empty key name the null is ignored, so this reads the base reply unchanged.
  const PreAnalysis a = lp::pre_analysis_from_value(reply_with("", nullptr), "ship");
  EXPECT_EQ(a.intent, AgentStyle::Plan);
  EXPECT_TRUE(a.requires_planning);
  EXPECT_EQ(a.goal.description, "Ship v2");
  EXPECT_EQ(a.goal.success_criteria, (std::vector<std::string>{"tests pass", "docs updated"}));
  EXPECT_EQ(a.optimized_input, "Ship v2 of the parser");
  const ExecutionPlan& p = a.execution_plan;
  // The nested plan has no goal key; this text is the description of the goal object.
  EXPECT_EQ(p.goal, "Ship v2");
  EXPECT_EQ(p.complexity, Complexity::Complex);
  EXPECT_EQ(p.estimated_steps, 2u);
  // Three names were sent; the second "bash" is dropped and the order of first appearance stays.
  EXPECT_EQ(p.required_tools, (std::vector<std::string>{"bash", "read"}));
  ASSERT_EQ(p.steps.size(), 2u);
  // Comparing the whole task shows that a null tool and absent optional keys leave the step just
  // as Task::create makes it.
  EXPECT_EQ(p.steps[0], Task::create("s1", "read"));
  EXPECT_EQ(p.steps[1].tool, "edit");
  // The dependency that names no step is kept, not filtered out.
  EXPECT_EQ(p.steps[1].dependencies, (std::vector<std::string>{"s1", "ghost"}));
  EXPECT_EQ(p.steps[1].success_criteria, "compiles");
}

TEST(LlmPlanner, PreAnalysisEdgeCases) {
  // The marker that makes reply_with erase a key. A plain null would not do, since it would be
  // stored as the key's value.
  const json::Value missing = json::Value(json::Value::value_t::discarded);
  struct Case {
    const char* name;
    json::Value reply;
    std::optional<std::string> optimized;  // none: the read fails
  };
  // reply_with reaches top-level keys only, so this nested one is set by hand on a copy of the
  // base reply.
  json::Value null_deps = reply_with("", nullptr);
  null_deps["execution_plan"]["steps"][0]["dependencies"] = nullptr;
  const Case cases[] = {
      {"optimized input missing", reply_with("optimized_input", missing), std::nullopt},
      {"optimized input empty", reply_with("optimized_input", ""), "the request"},
      {"optimized input one space", reply_with("optimized_input", " "), " "},
      {"requires_planning as text", reply_with("requires_planning", "true"), std::nullopt},
      {"dependencies null", null_deps, std::nullopt},
      {"intent a number", reply_with("intent", 3), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case with an expected text must read and give exactly that text, which separates the empty
    // rewrite, replaced by the request, from the single space, which is kept.
    if (c.optimized) {
      EXPECT_EQ(lp::pre_analysis_from_value(c.reply, "the request").optimized_input, *c.optimized);
    } else {
      const auto chain = error_chain([&] { lp::pre_analysis_from_value(c.reply, "the request"); });
      // At least the outer message and one cause beneath it. Only the outer one is compared, as
      // the wording below it differs from case to case.
      ASSERT_GE(chain.size(), 2u);
      EXPECT_EQ(chain[0], "pre-analysis object did not match the expected response shape");
    }
  }
}

TEST(LlmPlanner, IntentAndComplexityMappings) {
  // Upper case is folded, but an underscore or a leading space is not removed, so "code_review"
  // and " plan" miss their styles.
  const std::pair<const char*, AgentStyle> intents[] = {
      {"CodeReview", AgentStyle::CodeReview},
      {"CODE REVIEW", AgentStyle::CodeReview},
      {"code_review", AgentStyle::GeneralPurpose},
      {"PLAN", AgentStyle::Plan},
      {" plan", AgentStyle::GeneralPurpose},
      {"Explore", AgentStyle::Explore},
      {"verification", AgentStyle::Verification},
      {"review", AgentStyle::GeneralPurpose},
      {"", AgentStyle::GeneralPurpose},
  };
  for (const auto& [text, style] : intents) EXPECT_EQ(lp::intent_style(text), style) << text;
  // One letter in the wrong case is enough to miss: "veryComplex" and "simple" both give Medium,
  // the same answer as for an unknown name.
  const std::pair<const char*, Complexity> sizes[] = {
      {"VeryComplex", Complexity::VeryComplex}, {"veryComplex", Complexity::Medium},
      {"Medium", Complexity::Medium},           {"simple", Complexity::Medium},
      {"Simple", Complexity::Simple},           {"Complex", Complexity::Complex},
  };
  for (const auto& [text, complexity] : sizes) EXPECT_EQ(lp::complexity_from_reply(text), complexity) << text;
}

TEST(LlmPlanner, TextRepliesAreFoundInProseAndFences) {
  // The object stands inside a json code fence after a line of prose, and required_tools is left
  // out, which has to give an empty list and not a failure.
  const ExecutionPlan fenced = lp::parse_plan_response(
      "Here it is:\n```json\n{\"goal\": \"g\", \"complexity\": \"Simple\", \"steps\": [{\"id\": \"a\", "
      "\"description\": \"d\"}]}\n```");
  EXPECT_EQ(fenced.goal, "g");
  EXPECT_EQ(fenced.steps.size(), 1u);
  EXPECT_EQ(fenced.required_tools, std::vector<std::string>{});

  // Here the object stands between two pieces of prose without a fence. The empty description is
  // accepted, as the text reader sets no minimum length.
  const AgentGoal goal =
      lp::parse_goal_response(R"(Sure. {"description": "", "success_criteria": ["a", "b"]} Done.)");
  EXPECT_EQ(goal.description, "");
  EXPECT_EQ(goal.success_criteria, (std::vector<std::string>{"a", "b"}));

  // The whole chain is compared: the reader's fixed message first, then the extractor's own
  // message as the cause.
  EXPECT_EQ(error_chain([] { lp::parse_plan_response("no json here"); }),
            (std::vector<std::string>{"Failed to parse plan JSON from LLM response",
                                      "No valid JSON object found in LLM output"}));
  // JSON is found this time but success_criteria is absent, so the failure comes from reading the
  // shape; the outer message is the same.
  EXPECT_EQ(error_chain([] { lp::parse_goal_response(R"({"description": "d"})"); }).front(),
            "Failed to parse goal JSON from LLM response");
}

// Both plan readers: a second step under one id, or more than 256 steps, is
// refused under the reader's outer message; 256 steps, no steps and unknown
// dependencies still read (the run decides about those).
TEST(LlmPlanner, PlanReadersRefuseRepeatedIdsAndTooManySteps) {
  // Makes steps s0, s1 and so on. With repeat_last the final one is named s0 again, so a count of
  // 2 gives s0 twice. At least two steps are needed for a real repeat.
  const auto steps_of = [](std::size_t count, bool repeat_last) {
    // Starting from an explicit array keeps a count of 0 an empty list, which the readers must
    // accept as a plan without steps.
    json::Value steps = json::Value::array();
    for (std::size_t i = 0; i < count; ++i) {
      const std::string id = repeat_last && i + 1 == count ? "s0" : "s" + std::to_string(i);
      // Every step depends on an id that no step has, so the accepted cases also show that unknown
      // dependencies do not refuse a plan.
      steps.push_back({{"id", id}, {"description", "d"}, {"dependencies", {"ghost"}}});
    }
    return steps;
  };
  struct Case {
    const char* name;
    json::Value steps;
    std::optional<std::string> refusal;  // none: read
  };
  // 256 and 257 stand on either side of the limit: the first is still read, the second refused.
  const Case cases[] = {
      {"repeated id", steps_of(2, true), "the step id 's0' is given to more than one step"},
      {"257 steps", steps_of(257, false), "the plan has 257 steps, more than 256"},
      {"256 steps", steps_of(256, false), std::nullopt},
      {"no steps", steps_of(0, false), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value plan_reply{{"goal", "g"}, {"complexity", "Simple"}, {"steps", c.steps}};
    // The same steps replace those of the base pre-analysis reply, so both readers face equal
    // input and must give the same refusal, each under its own outer message.
    json::Value pre_reply = reply_with("", nullptr);
    pre_reply["execution_plan"]["steps"] = c.steps;
    // This reader takes text, so the reply is serialized and found again by extraction; the other
    // one gets the JSON value directly.
    const auto read_plan = [&] { return lp::parse_plan_response(json::to_string(plan_reply)); };
    const auto read_pre = [&] { return lp::pre_analysis_from_value(pre_reply, "r").execution_plan; };
    if (!c.refusal) {
      EXPECT_EQ(read_plan().steps.size(), c.steps.size());
      EXPECT_EQ(read_pre().steps.size(), c.steps.size());
      continue;
    }
    // Exactly two entries: the refusal sits directly under the outer message with nothing in
    // between.
    EXPECT_EQ(error_chain(read_plan),
              (std::vector<std::string>{"Failed to parse plan JSON from LLM response", *c.refusal}));
    EXPECT_EQ(error_chain(read_pre),
              (std::vector<std::string>{"pre-analysis object did not match the expected response shape",
                                        *c.refusal}));
    try {
      read_plan();
    } catch (const Error& e) {
      // The chains compare messages only. This checks that the refusal also keeps its type under
      // the added context, so a caller can tell it from a misread reply.
      EXPECT_NE(find_cause<PlanRefused>(e), nullptr);
    }
  }
}

TEST(LlmPlanner, AchievementProgressIsClamped) {
  // Progress is kept as text so that it enters the JSON as written; the case "1" shows that an
  // integer is accepted for the floating-point field.
  const std::pair<const char*, float> cases[] = {
      {"1.5", 1.0f},
      {"-0.2", 0.0f},
      {"1", 1.0f},
      {"0.4", 0.4f},
  };
  for (const auto& [progress, expected] : cases) {
    // remaining_criteria is left out here, which has to read as an empty list.
    const auto a = lp::achievement_from_value(
        parsed(std::string(R"({"achieved": true, "progress": )") + progress + "}"));
    EXPECT_EQ(a.progress, expected) << progress;
    EXPECT_TRUE(a.achieved);
    EXPECT_TRUE(a.remaining_criteria.empty());
  }
  EXPECT_EQ(error_chain([] {
              // The text "yes" is not taken for a boolean, so the read fails instead of counting
              // as achieved.
              lp::achievement_from_value(parsed(R"({"achieved": "yes", "progress": 1})"));
            }).front(),
            "achievement object did not match the expected response shape");
}

TEST(LlmPlanner, FallbacksAreSizedAndFixed) {
  // The lengths lie on both sides of each limit, 49 and 50 for example, so a limit moved by one
  // would fail a case.
  const std::pair<std::size_t, Complexity> sizes[] = {
      {0, Complexity::Simple},        {49, Complexity::Simple},   {50, Complexity::Medium},
      {149, Complexity::Medium},      {150, Complexity::Complex}, {299, Complexity::Complex},
      {300, Complexity::VeryComplex},
  };
  const std::map<Complexity, std::size_t> steps = {{Complexity::Simple, 2},
                                                   {Complexity::Medium, 4},
                                                   {Complexity::Complex, 7},
                                                   {Complexity::VeryComplex, 10}};
  for (const auto& [length, complexity] : sizes) {
    const std::string request(length, 'x');
    const ExecutionPlan plan = lp::fallback_plan(request);
    EXPECT_EQ(plan.complexity, complexity) << length;
    EXPECT_EQ(plan.steps.size(), steps.at(complexity)) << length;
    EXPECT_EQ(plan.estimated_steps, plan.steps.size());
    EXPECT_EQ(plan.goal, request);
    // No fallback step depends on another, so all of them are ready from the start.
    EXPECT_TRUE(plan.get_ready_steps().size() == plan.steps.size());
  }
  // Tells bytes from characters: 60 bytes is Medium with 4 steps, whereas counting 20 characters
  // would give Simple with 2.
  std::string wide;
  for (int i = 0; i < 20; ++i) wide += "語";  // 20 characters, 60 bytes
  EXPECT_EQ(lp::fallback_plan(wide).steps.size(), 4u);
  const ExecutionPlan plan = lp::fallback_plan("hi");
  // The trailing newline of the rendered template is part of the step's content.
  EXPECT_EQ(plan.steps[0], Task::create("step-1", "Execute step 1 of the plan\n"));
  EXPECT_EQ(plan.steps[1].content, "Execute step 2 of the plan\n");

  const AgentGoal goal = lp::fallback_goal("req");
  EXPECT_EQ(goal.description, "req");
  EXPECT_EQ(goal.success_criteria,
            (std::vector<std::string>{"Task is completed successfully", "All requirements are met"}));

  // Progress and criteria differ from a new goal's, so the check shows that both are passed
  // through and that the state text has no effect.
  AgentGoal partial = AgentGoal::create("g");
  partial.progress = 0.4f;
  partial.success_criteria = {"A", "B"};
  EXPECT_EQ(lp::fallback_check_achievement(partial, "ignored"),
            (AchievementResponse{false, 0.4f, {"A", "B"}}));
}

TEST(LlmPlanner, SchemasAreExactlyAsSent) {
  // Compared as exact text. Object keys come out in alphabetical order whatever the order they
  // were set in, while the required arrays keep the order given in the code.
  EXPECT_EQ(json::to_string(lp::achievement_schema()),
            R"({"additionalProperties":false,"properties":{"achieved":{"type":"boolean"},)"
            R"("progress":{"maximum":1.0,"minimum":0.0,"type":"number"},)"
            R"("remaining_criteria":{"items":{"type":"string"},"type":"array"}},)"
            R"("required":["achieved","progress","remaining_criteria"],"type":"object"})");
  EXPECT_EQ(
      json::to_string(lp::pre_analysis_schema()),
      R"({"properties":{"execution_plan":{"properties":{"complexity":{"type":"string"},)"
      R"("required_tools":{"items":{"type":"string"},"type":"array"},"steps":{"items":{"properties":{)"
      R"("dependencies":{"items":{"type":"string"},"type":"array"},"description":{"type":"string"},)"
      R"("id":{"type":"string"},"success_criteria":{"type":"string"},"tool":{"type":"string"}},)"
      R"("required":["id","description"],"type":"object"},"type":"array"}},"required":["complexity","steps"],)"
      R"("type":"object"},"goal":{"properties":{"description":{"minLength":1,"type":"string"},)"
      R"("success_criteria":{"items":{"type":"string"},"type":"array"}},)"
      R"("required":["description","success_criteria"],"type":"object"},"intent":{"type":"string"},)"
      R"("optimized_input":{"type":"string"},"requires_planning":{"type":"boolean"}},)"
      R"("required":["intent","requires_planning","goal","execution_plan","optimized_input"],"type":"object"})");
}

}  // namespace
}  // namespace nyx::planning
