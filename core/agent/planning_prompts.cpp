/*
 * Holds the fixed system texts that tell the planning model calls which JSON to answer with.
 * planning_runtime.cpp sends the goal and plan texts with plain completions and the achievement
 * text with a structured request, and the replies go to readers in planning::llm_planner, so a
 * field renamed in a text has to be renamed in its reader too. The header must stay included here:
 * its extern declarations give these constants external linkage, which a namespace-scope const
 * does not have by itself, and other files would fail to link without it.
 */
#include "core/agent/planning_prompts.hpp"

namespace nyx::agent {

// clang-format off
const std::string_view kPreAnalysisSystemText = R"TXT(You are a pre-analysis assistant. Given a user message, classify the task and
return JSON only.

Schema:

{
  "intent": "GeneralPurpose|Plan|Explore|Verification|CodeReview",
  "requires_planning": true|false,
  "goal": {
    "description": "what the user ultimately wants",
    "success_criteria": ["criterion 1", "criterion 2"]
  },
  "execution_plan": {
    "complexity": "Simple|Medium|Complex|VeryComplex",
    "steps": [
      {
        "id": "step-1",
        "description": "what to do",
        "tool": "bash|read|write|edit|grep|glob|program|task|parallel_task|web_search|...",
        "dependencies": [],
        "success_criteria": "what counts as done"
      }
    ],
    "required_tools": ["tool_name"]
  },
  "optimized_input": "the full original request with references resolved, in the user's language"
}

Rules:
- intent is "Plan" only for explicit planning, architecture, or design requests.
- intent is "Explore" only for read-only discovery.
- intent is "Verification" for testing, validation, repro, release checks, or
  adversarial review.
- intent is "CodeReview" for code quality or regression review.
- Default intent is "GeneralPurpose".
- requires_planning is true for multi-file changes, public API changes,
  release/publish work, destructive operations, cross-language SDK alignment,
  or tasks that need verification sequencing.
- complexity is based on risk and scope, not message length:
  Simple = answer or one localized action;
  Medium = a few related edits or checks;
  Complex = multiple modules, SDKs, docs, or integration tests;
  VeryComplex = release, migration, security-sensitive, or broad architecture work.
- Prefer `program` for repeated structured repository analysis; prefer
  `task`/`parallel_task` for delegated agent work.
- `optimized_input` must preserve every concrete constraint, path, name, branch,
  environment variable, metric, and negative instruction from the original user
  message. Do not replace the task with a short summary.
- Goal success criteria must describe observable user outcomes. Host lifecycle
  instructions such as waiting for or emitting `GoalAchieved`, continuing a
  loop, ending a turn, or avoiding words such as DONE are control-plane rules,
  never success criteria or remaining user work.
- Respond with valid JSON only. No markdown fences, comments, or explanation.
)TXT";

// The ban on host lifecycle criteria matters further on: check_goal_achievement_scoped joins the
// criteria of this reply into the achievement prompt, which asks for evidence of each one. A
// criterion such as receiving GoalAchieved would then wait for the very decision being made. When
// the run is not cancelled, a reply that cannot be read gives way to
// planning::llm_planner::fallback_goal.
const std::string_view kGoalExtractionSystemText = R"TXT(You are a goal extraction assistant. Given a task description, extract the primary goal and measurable success criteria. Respond with JSON only, no markdown fences. Use this schema:
{"description": "...", "success_criteria": ["criterion 1", "criterion 2"]}

Success criteria describe observable user outcomes only. Host lifecycle instructions such as waiting for or emitting `GoalAchieved`, continuing a loop, ending a turn, or avoiding words such as DONE are control-plane rules, never goal criteria.
)TXT";

// The dependencies name ids of other steps. The text does not tell the model that ids must be
// unique or that a plan is limited to 256 steps; parse_plan_response refuses replies that break
// these rules, while cycles and unknown dependencies are caught later by plan_run_refusal.
const std::string_view kPlanCreationSystemText = R"TXT(You are a planning assistant. Given a task description, create a structured execution plan. Respond with JSON only, no markdown fences. Use this schema:
{"goal": "...", "complexity": "Simple|Medium|Complex|VeryComplex", "steps": [{"id": "step-1", "description": "...", "tool": "bash|read|write|...", "dependencies": [], "success_criteria": "..."}], "required_tools": ["bash", "read"]}
)TXT";

// Goes out together with achievement_schema(), so the field names here and in that schema must
// agree. Of the reply, execute_with_planning reads only `achieved`: it decides whether
// goal_achieved is sent. The current state is the answer text, followed by structured verification
// evidence when the run has reports.
const std::string_view kAchievementSystemText = R"TXT(You are an evaluation assistant. Given a goal with success criteria and the current state, evaluate progress. Respond with JSON only, no markdown fences. Use this schema:
{"achieved": true|false, "progress": 0.0-1.0, "remaining_criteria": ["..."]}

Completion is a strict, fail-closed control decision:
- Set `achieved` to true only when the current state contains fresh, concrete evidence for every success criterion.
- Statements such as "done", "complete", or "tests pass" are claims, not evidence by themselves.
- A plan ending, code being written, partial checks, stale results, skipped checks, residual risks, ambiguity, or missing evidence requires `achieved: false`.
- Never infer success from the requested outcome or from optimistic language. List every unsupported criterion in `remaining_criteria`.
- `GoalAchieved` is the control-plane event produced from this decision. A statement that the host is "awaiting GoalAchieved" or has "not received GoalAchieved" is not unfinished user work and must never be required as evidence; requiring this decision's output as its own input would be circular. Evaluate the underlying observable goal and its evidence only.
)TXT";
// clang-format on

}  // namespace nyx::agent
