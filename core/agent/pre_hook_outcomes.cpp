/*
 * Turns the result of a pre_planning hook into the text to plan or an error that stops planning,
 * and names the strategy of a finished plan. Only a Continue result reaches
 * apply_pre_planning_modifications, which reads the hook's JSON through counting_text and
 * hint_lines and joins the resulting sections with blank lines. Missing, blank or non-string
 * values count as absent, not as errors.
 */
#include "core/agent/pre_hook_outcomes.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text/trim.hpp"

namespace nyx::agent {
namespace {

// The trimmed text of `key` when it is a string that is not blank.
std::optional<std::string> counting_text(const json::Value& data, std::string_view key) {
  auto it = data.find(key);
  if (it == data.end() || !it->is_string()) return std::nullopt;
  std::string_view trimmed = text::trim(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// Accepts a single string or an array. A bad element is skipped and the rest kept: ["a", 3, " ",
// "b"] gives "- a" and "- b".
std::vector<std::string> hint_lines(const json::Value& data) {
  std::vector<std::string> lines;
  auto it = data.find("hints");
  if (it == data.end()) return lines;
  auto add = [&lines](const json::Value& v) {
    if (!v.is_string()) return;
    std::string_view trimmed = text::trim(v.get_ref<const std::string&>());
    if (!trimmed.empty()) lines.push_back(fmt::format("- {}", trimmed));
  };
  if (it->is_array()) {
    for (const auto& v : *it) add(v);
  } else {
    add(*it);
  }
  return lines;
}

}  // namespace

std::string apply_pre_planning_modifications(std::string_view request, std::optional<json::Value> modified) {
  if (!modified || !modified->is_object()) return std::string(request);
  const json::Value& data = *modified;
  // The order is the precedence. A blank value falls through to the next key, so a modified_task
  // of spaces with a prompt of "X" yields "X".
  std::optional<std::string> task = counting_text(data, "modified_task");
  if (!task) task = counting_text(data, "task_description");
  if (!task) task = counting_text(data, "prompt");
  std::string_view original = text::trim(request);

  std::vector<std::string> sections;
  // Both sides are trimmed, so a hook that merely echoes the request does not count as replacing
  // it. "  req  " with the task "req" takes the other branch and keeps its outer spaces.
  if (task && *task != original) {
    sections.push_back(fmt::format("Original user request:\n{}", original));
    sections.push_back(fmt::format("Hook-modified planning task:\n{}", *task));
  } else {
    sections.emplace_back(request);
  }

  std::vector<std::string> guidance;
  if (auto strategy = counting_text(data, "selected_strategy")) {
    guidance.push_back(fmt::format("Selected strategy: {}", *strategy));
  }
  if (auto tmpl = counting_text(data, "planning_template")) {
    guidance.push_back(fmt::format("Planning template:\n{}", *tmpl));
  }
  if (auto lines = hint_lines(data); !lines.empty())
    guidance.push_back(fmt::format("Hints:\n{}", join(lines, "\n")));
  if (!guidance.empty())
    sections.push_back(fmt::format("Planning hook guidance:\n{}", join(guidance, "\n\n")));
  return join(sections, "\n\n");
}

std::variant<std::string, PlanningHookError> pre_planning_outcome(hooks::HookResult result,
                                                                  std::string_view request) {
  using R = hooks::HookResult;
  if (auto* cont = std::get_if<R::Continue>(&result.value)) {
    return apply_pre_planning_modifications(request, std::move(cont->modified));
  }
  if (auto* block = std::get_if<R::Block>(&result.value)) {
    return PlanningHookError{fmt::format("Planning blocked by hook: {}", block->reason)};
  }
  // The delay only goes into the message; no wait or retry happens here.
  if (auto* retry = std::get_if<R::Retry>(&result.value)) {
    return PlanningHookError{fmt::format("Planning hook requested retry after {}ms", retry->delay_ms)};
  }
  if (auto* escalate = std::get_if<R::Escalate>(&result.value)) {
    // With target "ops" and reason "x" this reads "Planning hook escalated for ops: x"; without a
    // target, "Planning hook escalated: x".
    return PlanningHookError{fmt::format(
        "Planning hook escalated{}: {}",
        escalate->target ? fmt::format(" for {}", *escalate->target) : std::string(), escalate->reason)};
  }
  return std::string(request);  // skip
}

hooks::PlanningStrategy planning_strategy_for_plan(const planning::ExecutionPlan& plan) {
  for (const auto& step : plan.steps) {
    // Only emptiness is checked, not whether the ids exist. A plan without steps falls through to
    // StepByStep.
    if (!step.dependencies.empty()) return {hooks::PlanningStrategy::Kind::GraphPlanning, {}};
  }
  return {hooks::PlanningStrategy::Kind::StepByStep, {}};
}

}  // namespace nyx::agent
