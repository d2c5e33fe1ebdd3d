/*
 * Turns the planning replies of a model into goals, plans and verdicts, builds the schemas for two
 * of those replies, and makes fixed substitutes from the request or goal alone. A reply arrives as
 * a JSON value, or as text from which one is extracted, and is read into a private reply struct
 * that shared helpers convert into the public record. Both plan readers use one conversion, so
 * step copying, tool deduplication and the refusal of badly shaped plans are the same for both.
 * The readers do their fallible work inside one wrapper that sets a fixed message over the
 * failure. No state is kept between calls.
 */
#include "core/planning/llm_planner.hpp"

#include <algorithm>
#include <optional>

#include "base/error.hpp"
#include "base/json/record_reader.hpp"
#include "base/text/case_mapping.hpp"
#include "core/llm/structured/extract_json.hpp"
#include "core/planning/plan_refusal.hpp"
#include "core/prompts/render.hpp"

namespace nyx::planning::llm_planner {
namespace {

// The reply shapes the model is asked for. Unknown keys are skipped; a key of
// the wrong type fails the whole read.
struct PlannerStepReply {
  std::string id;
  std::string description;
  std::optional<std::string> tool;
  std::vector<std::string> dependencies;
  std::optional<std::string> success_criteria;

  // Every key that from_json asks for is listed here as well, so a key added to one has to be
  // added to the other.
  static constexpr std::string_view kFields[] = {"id", "description", "tool", "dependencies",
                                                 "success_criteria"};
  // Only id and description must be present. Absent and null differ by type: a null tool reads as
  // no tool, while null dependencies fail the read, because a list cannot be made from null.
  static PlannerStepReply from_json(const json::Value& v) {
    json::RecordReader r(v, "struct StepResponse", kFields, json::Form::object_or_sequence);
    PlannerStepReply s;
    s.id = r.required<std::string>("id");
    s.description = r.required<std::string>("description");
    s.tool = r.defaulted<std::optional<std::string>>("tool", std::nullopt);
    s.dependencies = r.defaulted<std::vector<std::string>>("dependencies", {});
    s.success_criteria = r.defaulted<std::optional<std::string>>("success_criteria", std::nullopt);
    return s;
  }
};

// Both keys are required, but an empty description is accepted here although the pre-analysis
// schema asks for at least one character.
struct PlannerGoalReply {
  std::string description;
  std::vector<std::string> success_criteria;

  static constexpr std::string_view kFields[] = {"description", "success_criteria"};
  static PlannerGoalReply from_json(const json::Value& v) {
    json::RecordReader r(v, "struct GoalResponse", kFields, json::Form::object_or_sequence);
    return {r.required<std::string>("description"), r.required<std::vector<std::string>>("success_criteria")};
  }
};

// The part the two plan replies share. The conversion takes this base by reference, so it works
// for either reply. Complexity stays text at this stage because an unknown name is no read error;
// it becomes Medium later.
struct PlannerPlanReply {
  std::string complexity;
  std::vector<PlannerStepReply> steps;
  std::vector<std::string> required_tools;
};

// The plan nested in a pre-analysis. It has no goal key of its own; the caller supplies the
// description of the goal object beside it.
struct PlannerPreAnalysisPlan : PlannerPlanReply {
  static constexpr std::string_view kFields[] = {"complexity", "steps", "required_tools"};
  static PlannerPreAnalysisPlan from_json(const json::Value& v) {
    json::RecordReader r(v, "struct PreAnalysisPlan", kFields, json::Form::object_or_sequence);
    PlannerPreAnalysisPlan p;
    p.complexity = r.required<std::string>("complexity");
    p.steps = r.required<std::vector<PlannerStepReply>>("steps");
    p.required_tools = r.defaulted<std::vector<std::string>>("required_tools", {});
    return p;
  }
};

// The plan as a reply by itself, which therefore has to bring its own goal text.
struct PlannerGoalPlan : PlannerPlanReply {
  std::string goal;
  static constexpr std::string_view kFields[] = {"goal", "complexity", "steps", "required_tools"};
  static PlannerGoalPlan from_json(const json::Value& v) {
    json::RecordReader r(v, "struct PlanResponse", kFields, json::Form::object_or_sequence);
    PlannerGoalPlan p;
    p.goal = r.required<std::string>("goal");
    p.complexity = r.required<std::string>("complexity");
    p.steps = r.required<std::vector<PlannerStepReply>>("steps");
    p.required_tools = r.defaulted<std::vector<std::string>>("required_tools", {});
    return p;
  }
};

// All five top-level keys are required. An absent optimized_input fails the read, while an empty
// one passes and is replaced later by the request.
struct PlannerPreAnalysisReply {
  std::string intent;
  bool requires_planning = false;
  PlannerGoalReply goal;
  PlannerPreAnalysisPlan execution_plan;
  std::string optimized_input;

  static constexpr std::string_view kFields[] = {"intent", "requires_planning", "goal", "execution_plan",
                                                 "optimized_input"};
  static PlannerPreAnalysisReply from_json(const json::Value& v) {
    json::RecordReader r(v, "struct PreAnalysisResponse", kFields, json::Form::object_or_sequence);
    PlannerPreAnalysisReply p;
    p.intent = r.required<std::string>("intent");
    p.requires_planning = r.required<bool>("requires_planning");
    p.goal = r.required<PlannerGoalReply>("goal");
    p.execution_plan = r.required<PlannerPreAnalysisPlan>("execution_plan");
    p.optimized_input = r.required<std::string>("optimized_input");
    return p;
  }
};

// Fills the public AchievementResponse directly, as no conversion is needed. Progress comes out as
// the model gave it; achievement_from_value does the clamping.
struct PlannerAchievementReply {
  static constexpr std::string_view kFields[] = {"achieved", "progress", "remaining_criteria"};
  static AchievementResponse from_json(const json::Value& v) {
    json::RecordReader r(v, "struct AchievementResponse", kFields, json::Form::object_or_sequence);
    AchievementResponse a;
    a.achieved = r.required<bool>("achieved");
    a.progress = r.required<float>("progress");
    // The schema lists this key as required, yet the reader takes a reply without it and leaves
    // the list empty.
    a.remaining_criteria = r.defaulted<std::vector<std::string>>("remaining_criteria", {});
    return a;
  }
};

// Builds the plan through its own builders, so estimated_steps follows the steps and repeated
// tools collapse: bash, read, bash becomes bash, read. Dependencies are copied unchecked, so one
// that names no step is kept.
ExecutionPlan plan_from_planner_reply(std::string goal, const PlannerPlanReply& reply) {
  ExecutionPlan plan = ExecutionPlan::create(std::move(goal), complexity_from_reply(reply.complexity));
  for (const auto& step : reply.steps) {
    Task task = Task::create(step.id, step.description);
    task.tool = step.tool;
    task.dependencies = step.dependencies;
    task.success_criteria = step.success_criteria;
    plan.add_step(std::move(task));
  }
  for (const auto& tool : reply.required_tools) plan.add_required_tool(tool);
  // Checked last because the refusal depends on the finished plan, such as its step count and
  // repeated ids. Both callers run this function inside read_planner_reply, which puts their outer
  // message over the PlanRefused.
  if (auto refusal = plan_shape_refusal(plan)) throw PlanRefused(std::move(*refusal));
  return plan;
}

// Takes the reply by value so that its strings can be moved out; callers pass a temporary or a
// reply they are done with.
AgentGoal goal_from_planner_reply(PlannerGoalReply reply) {
  AgentGoal goal = AgentGoal::create(std::move(reply.description));
  goal.success_criteria = std::move(reply.success_criteria);
  return goal;
}

// Reads `what` from `value`, or fails with `outer` over the reader's error.
template <class F>
auto read_planner_reply(std::string_view outer, F&& read) {
  try {
    return std::forward<F>(read)();
  } catch (...) {
    // Has to be called from inside the handler: the failure is not passed along, so it can be
    // reached only as the exception currently being handled.
    rethrow_with_context(std::string(outer));
  }
}

// The smallest schema node, holding just its type; callers add keys such as required and
// properties to the result.
json::Value schema_node(std::string_view type) { return json::Value{{"type", type}}; }
json::Value schema_array_of(json::Value items) {
  return json::Value{{"type", "array"}, {"items", std::move(items)}};
}

}  // namespace

// Case is ignored, but spaces and punctuation count: "CODE REVIEW" gives CodeReview, while
// "code_review" and " plan" end as GeneralPurpose. An unknown intent is never an error.
prompts::AgentStyle intent_style(std::string_view intent) {
  const std::string lower = text::to_lowercase(intent);
  using prompts::AgentStyle;
  if (lower == "plan") return AgentStyle::Plan;
  if (lower == "explore") return AgentStyle::Explore;
  if (lower == "verification") return AgentStyle::Verification;
  if (lower == "codereview" || lower == "code review") return AgentStyle::CodeReview;
  return AgentStyle::GeneralPurpose;
}

// Unlike intent_style this compares case as well, so "simple" gives Medium. The name "Medium"
// needs no branch because the final return covers it.
Complexity complexity_from_reply(std::string_view text) {
  if (text == "Simple") return Complexity::Simple;
  if (text == "Complex") return Complexity::Complex;
  if (text == "VeryComplex") return Complexity::VeryComplex;
  return Complexity::Medium;
}

// Built from the inside out, since each node is moved into its parent and must be complete by
// then: step goes into plan, then goal and plan go into root. The required lists follow what the
// reply structs demand, so a change to one calls for a change to the other.
json::Value pre_analysis_schema() {
  json::Value step = schema_node("object");
  step["required"] = {"id", "description"};
  step["properties"] = {{"id", schema_node("string")},
                        {"description", schema_node("string")},
                        {"tool", schema_node("string")},
                        {"dependencies", schema_array_of(schema_node("string"))},
                        {"success_criteria", schema_node("string")}};
  json::Value plan = schema_node("object");
  plan["required"] = {"complexity", "steps"};
  plan["properties"] = {{"complexity", schema_node("string")},
                        {"steps", schema_array_of(std::move(step))},
                        {"required_tools", schema_array_of(schema_node("string"))}};
  json::Value description = schema_node("string");
  // A request to the model only; the reader does not enforce it.
  description["minLength"] = 1;
  json::Value goal = schema_node("object");
  goal["required"] = {"description", "success_criteria"};
  goal["properties"] = {{"description", std::move(description)},
                        {"success_criteria", schema_array_of(schema_node("string"))}};
  json::Value root = schema_node("object");
  root["required"] = {"intent", "requires_planning", "goal", "execution_plan", "optimized_input"};
  root["properties"] = {{"intent", schema_node("string")},
                        {"requires_planning", schema_node("boolean")},
                        {"goal", std::move(goal)},
                        {"execution_plan", std::move(plan)},
                        {"optimized_input", schema_node("string")}};
  return root;
}

// Stricter than the reader, which clamps progress outside the bounds and accepts a reply without
// remaining_criteria.
json::Value achievement_schema() {
  json::Value progress = schema_node("number");
  // The bounds are floating-point literals, so they are written out as 0.0 and 1.0 rather than as
  // integers.
  progress["minimum"] = 0.0;
  progress["maximum"] = 1.0;
  json::Value root = schema_node("object");
  root["additionalProperties"] = false;
  root["required"] = {"achieved", "progress", "remaining_criteria"};
  root["properties"] = {{"achieved", schema_node("boolean")},
                        {"progress", std::move(progress)},
                        {"remaining_criteria", schema_array_of(schema_node("string"))}};
  return root;
}

PreAnalysis pre_analysis_from_value(const json::Value& value, std::string_view request) {
  PreAnalysis out;
  PlannerPreAnalysisReply reply =
      read_planner_reply("pre-analysis object did not match the expected response shape", [&] {
        PlannerPreAnalysisReply read = PlannerPreAnalysisReply::from_json(value);
        // Converting inside the wrapped call gives a refused plan the same outer message as a
        // misread reply. The description is copied, not moved, because the goal built further down
        // still needs it.
        out.execution_plan = plan_from_planner_reply(read.goal.description, read.execution_plan);
        return read;
      });
  out.intent = intent_style(reply.intent);
  out.goal = goal_from_planner_reply(std::move(reply.goal));
  // Only a truly empty rewrite falls back to the request; a single space is kept as it is.
  out.optimized_input =
      reply.optimized_input.empty() ? std::string(request) : std::move(reply.optimized_input);
  out.requires_planning = reply.requires_planning;
  return out;
}

AgentGoal parse_goal_response(std::string_view text) {
  return goal_from_planner_reply(read_planner_reply("Failed to parse goal JSON from LLM response", [&] {
    // Extraction sits inside the wrapped call too, so text without any JSON object fails under the
    // same outer message as a reply of the wrong shape.
    return PlannerGoalReply::from_json(llm::structured::extract_json_value(text));
  }));
}

ExecutionPlan parse_plan_response(std::string_view text) {
  return read_planner_reply("Failed to parse plan JSON from LLM response", [&] {
    const PlannerGoalPlan reply = PlannerGoalPlan::from_json(llm::structured::extract_json_value(text));
    // The reply is passed a second time as its PlannerPlanReply base, which leaves out the goal;
    // that is why the goal goes in as a separate argument.
    return plan_from_planner_reply(reply.goal, reply);
  });
}

AchievementResponse achievement_from_value(const json::Value& value) {
  AchievementResponse a = read_planner_reply("achievement object did not match the expected response shape",
                                             [&] { return PlannerAchievementReply::from_json(value); });
  // Out-of-range progress is corrected rather than refused: -0.2 becomes 0 and 1.5 becomes 1.
  if (a.progress < 0.0f) a.progress = 0.0f;
  if (a.progress > 1.0f) a.progress = 1.0f;
  return a;
}

AgentGoal fallback_goal(std::string_view request) {
  AgentGoal goal = AgentGoal::create(std::string(request));
  goal.success_criteria = {"Task is completed successfully", "All requirements are met"};
  return goal;
}

ExecutionPlan fallback_plan(std::string_view request) {
  // Counts bytes, not characters: twenty characters of three bytes each make 60, which lands in
  // the Medium range with 4 steps.
  const std::size_t length = request.size();
  // Each limit belongs to the larger size: 49 bytes is Simple, 50 is Medium, 150 is Complex and
  // 300 is VeryComplex.
  const auto [complexity, count] = length < 50    ? std::pair{Complexity::Simple, 2}
                                   : length < 150 ? std::pair{Complexity::Medium, 4}
                                   : length < 300 ? std::pair{Complexity::Complex, 7}
                                                  : std::pair{Complexity::VeryComplex, 10};
  ExecutionPlan plan = ExecutionPlan::create(std::string(request), complexity);
  // Counting from 1 makes the id and the text agree, as in step-1 with "Execute step 1 of the
  // plan". The ids are distinct and no dependencies are set, so all steps are ready at once.
  for (int n = 1; n <= count; ++n) {
    const std::string number = std::to_string(n);
    const prompts::TemplateVar vars[] = {{"step_num", number}};
    plan.add_step(
        Task::create("step-" + number, prompts::render("Execute step {step_num} of the plan\n", vars)));
  }
  return plan;
}

AchievementResponse fallback_check_achievement(const AgentGoal& goal, std::string_view /*current_state*/) {
  // Without a model nothing can be judged, so the goal's own progress is passed back unclamped and
  // all its criteria stay open, whatever the current state says.
  return AchievementResponse{false, goal.progress, goal.success_criteria};
}

}  // namespace nyx::planning::llm_planner
