/*
 * Runs plan steps through the task and parallel_task tools instead of the agent loop. A step's
 * tool hint, and for a wave also the loop's settings, decide whether that applies. The step is
 * then turned into an agent name, a description and a prompt, the tool is called, and the outcome
 * is written into the shared PlanRun. Plan statuses are marked before task_updated is sent, and
 * step_end follows it, so a listener has the new status first. A wave also appends one entry per
 * step to wave_results, which is not cleared here.
 */
#include "core/agent/plan_step_delegation.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text/case_mapping.hpp"
#include "base/text/trim.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/delegated_plan_tool.hpp"
#include "core/tools/tool_executor.hpp"
#include "core/tools/tool_registry.hpp"

namespace nyx::agent {
namespace {

constexpr std::string_view kDelegatedStepLogTarget = "nyx_code_core::agent::plan_execution";

// The comparison is exact, so the hint has to come from normalized_plan_tool; " task " with its
// spaces would not match.
bool is_plan_delegation_hint(const std::optional<std::string>& hint) {
  return hint && (*hint == "task" || *hint == "parallel_task");
}

// The worker agent for a step: the first group with a keyword in its text.
std::string_view delegated_agent_for_step(const planning::Task& step) {
  struct Group {
    std::string_view agent;
    std::vector<std::string_view> keywords;
  };
  // The order of the groups is their priority: a text with both "regression" and "test" goes to
  // review. Keywords must be in lower case, since the text is lowered before the search.
  static const Group kGroups[] = {
      {"review", {"review", "code review", "regression", "审查", "评审", "回归"}},
      {"verification",
       {"verify", "verification", "validate", "test", "release", "smoke", "验证", "测试", "发布"}},
      {"plan", {"plan", "design", "architecture", "规划", "设计", "架构"}},
      {"explore", {"explore", "find", "search", "locate", "inspect", "查找", "搜索", "定位", "探索", "检查"}},
  };
  // The newline stops the end of the content and the start of the criteria from joining into a
  // keyword.
  const std::string text = text::to_lowercase(step.content + "\n" + step.success_criteria.value_or(""));
  for (const auto& group : kGroups) {
    // Keywords match anywhere in the text, even inside a word: "latest" contains "test" and
    // selects verification.
    if (std::any_of(group.keywords.begin(), group.keywords.end(),
                    [&](std::string_view k) { return text.find(k) != std::string::npos; }))
      return group.agent;
  }
  return "general";
}

std::string delegated_plan_step_prompt(std::string_view goal, const planning::Task& step,
                                       std::uint32_t step_number, std::uint64_t total_steps) {
  std::string out;
  const std::string_view trimmed_goal = text::trim(goal);
  if (!trimmed_goal.empty()) out += fmt::format("Plan goal/context:\n{}\n\n", trimmed_goal);
  out += fmt::format("Execute plan step {}/{}.\n\nTask:\n{}\n", step_number, total_steps, step.content);
  // Trimming only decides whether the block appears; the criteria themselves are written as given.
  if (step.success_criteria && !text::trim(*step.success_criteria).empty())
    out += fmt::format("\nSuccess criteria:\n{}\n", *step.success_criteria);
  out += "\nReturn a compact result with summary, evidence, risks, and confidence.";
  return out;
}

llm::Message delegated_assistant_message(std::string text) {
  llm::Message m;
  m.role = "assistant";
  m.content.emplace_back(llm::ContentBlock::Text{std::move(text)});
  return m;
}

}  // namespace

// Gives the hint without outer spaces, or none when it is absent or blank, so callers need not
// tell those two cases apart.
std::optional<std::string> normalized_plan_tool(const planning::Task& step) {
  if (!step.tool) return std::nullopt;
  const std::string_view trimmed = text::trim(*step.tool);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool should_delegate_plan_step(const planning::Task& step) {
  return is_plan_delegation_hint(normalized_plan_tool(step));
}

bool should_delegate_plan_wave(const AgentLoop& loop, const std::vector<PlanWaveItem>& wave) {
  // A wave in which every step is hinted is delegated whatever the settings say. This also holds
  // for an empty wave, because all_of is true when there is nothing to test.
  if (std::all_of(wave.begin(), wave.end(),
                  [](const auto& item) { return should_delegate_plan_step(item.step); }))
    return true;
  const auto& settings = loop.config.auto_delegation;
  if (!settings.enabled || !settings.auto_parallel || settings.max_tasks == 0) return false;
  if (!loop.config.agent_registry) return false;
  if (!loop.tool_executor || !loop.tool_executor->registry() ||
      !loop.tool_executor->registry()->contains("parallel_task"))
    return false;
  // Steps without a hint may join, but a single step that names another tool keeps the whole wave
  // from being delegated.
  return std::all_of(wave.begin(), wave.end(), [](const auto& item) {
    const auto hint = normalized_plan_tool(item.step);
    return !hint || is_plan_delegation_hint(hint);
  });
}

json::Value delegated_task_args_with_goal(std::string_view goal, const planning::Task& step,
                                          std::uint32_t step_number, std::uint64_t total_steps) {
  return json::Value{{"agent", delegated_agent_for_step(step)},
                     {"description", step.content},
                     {"prompt", delegated_plan_step_prompt(goal, step, step_number, total_steps)}};
}

json::Value parallel_delegated_task_args_with_goal(std::string_view goal,
                                                   const std::vector<PlanWaveItem>& wave,
                                                   std::uint64_t total_steps) {
  json::Value tasks = json::Value::array();
  // Tasks keep the wave's order, because the children's results are later matched to the steps by
  // position alone.
  for (const auto& item : wave)
    tasks.push_back(delegated_task_args_with_goal(goal, item.step, item.step_number, total_steps));
  return json::Value{{"tasks", std::move(tasks)}, {"allow_partial_failure", true}};
}

// Returns exactly count children whatever the metadata holds, so the caller can index them by wave
// position. A missing or malformed entry keeps the default success, and its output stays empty.
std::vector<DelegatedParallelChildResult> delegated_parallel_child_results(
    const std::optional<json::Value>& metadata, std::size_t count, bool default_success) {
  const json::Value* results = nullptr;
  if (metadata && metadata->is_object()) {
    auto found = metadata->find("results");
    if (found != metadata->end() && found->is_array()) results = &*found;
  }
  std::vector<DelegatedParallelChildResult> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    DelegatedParallelChildResult child{std::nullopt, std::nullopt, default_success};
    if (results && i < results->size()) {
      const json::Value& entry = (*results)[i];
      if (entry.is_object()) {
        auto success = entry.find("success");
        if (success != entry.end() && success->is_boolean()) child.success = success->get<bool>();
        auto output = entry.find("output_excerpt");
        // "output" is read only when the "output_excerpt" key is missing. An excerpt that is
        // present but not a string gives no output at all.
        if (output == entry.end()) output = entry.find("output");
        if (output != entry.end() && output->is_string()) child.output = output->get<std::string>();
      }
      // The entry is kept even when it is not an object, as it becomes the step's data in the wave
      // results.
      child.entry = entry;
    }
    out.push_back(std::move(child));
  }
  return out;
}

async::Awaitable<void> run_delegated_plan_step(std::shared_ptr<PlanRun> run, PlanWaveItem item) {
  const bool parallel = normalized_plan_tool(item.step) == "parallel_task";
  json::Value step_args =
      delegated_task_args_with_goal(run->plan.goal, item.step, item.step_number, run->total_steps);
  // parallel_task expects a list, so a lone step with that hint is sent as a list of one.
  json::Value args =
      parallel ? json::Value{{"tasks", json::Value::array({std::move(step_args)})}} : std::move(step_args);
  auto calling = execute_delegated_plan_tool(run->loop, parallel ? "parallel_task" : "task", std::move(args),
                                             run->session_id, run->event_tx, run->cancel);
  NormalizedToolResult result = co_await std::move(calling);
  // Counted before the result is looked at, so a call that came back as an error counts too.
  ++run->tool_calls;
  planning::TaskStatus status = planning::TaskStatus::Completed;
  if (result.is_error) {
    log::emit(log::Level::Error, kDelegatedStepLogTarget,
              fmt::format("Delegated plan step '{}' failed: {}", item.step.id, result.output), {});
    // The failure goes in as a user message, so later steps see it without it passing for an
    // assistant answer.
    run->conversation.push_back(llm::Message::user(
        fmt::format("Delegated plan step '{}' failed:\n{}", item.step.content, result.output)));
    status = planning::TaskStatus::Failed;
  } else {
    run->conversation.push_back(delegated_assistant_message(result.output));
  }
  // Has to come before the send below, which reports the plan as it stands.
  run->plan.mark_status(item.step.id, status);
  auto updated = PlanRun::send_task_updated(run);
  co_await std::move(updated);
  auto ended = PlanRun::send_step_end(run, item.step.id, status, item.step_number);
  co_await std::move(ended);
}

async::Awaitable<void> run_delegated_plan_wave(std::shared_ptr<PlanRun> run, std::vector<PlanWaveItem> wave) {
  json::Value args = parallel_delegated_task_args_with_goal(run->plan.goal, wave, run->total_steps);
  auto calling = execute_delegated_plan_tool(run->loop, "parallel_task", std::move(args), run->session_id,
                                             run->event_tx, run->cancel);
  NormalizedToolResult result = co_await std::move(calling);
  ++run->tool_calls;
  // The tool's own verdict is the default: without usable metadata, a successful call completes
  // every step of the wave and a failed one fails them all.
  const auto children = delegated_parallel_child_results(result.metadata, wave.size(), !result.is_error);
  // Starting from the tool's error means that a failed call is reported as failed even if each
  // child says it succeeded.
  bool failures = result.is_error;
  for (std::size_t i = 0; i < wave.size(); ++i) {
    const auto& item = wave[i];
    const auto& child = children[i];
    failures = failures || !child.success;
    const auto status = child.success ? planning::TaskStatus::Completed : planning::TaskStatus::Failed;
    run->plan.mark_status(item.step.id, status);
    auto updated = PlanRun::send_task_updated(run);
    co_await std::move(updated);
    ParallelStepResult step_result;
    step_result.step_id = item.step.id;
    step_result.step_number = item.step_number;
    if (child.success) {
      step_result.status = "completed";
      // A child without output of its own gets the text of the whole call, trimmed for a summary
      // here but unchanged for an error below.
      step_result.summary = child.output.value_or(std::string(text::trim(result.output)));
    } else {
      step_result.status = "failed";
      step_result.error = child.output.value_or(result.output);
    }
    step_result.data = child.entry;
    run->wave_results.push_back(std::move(step_result));
    auto ended = PlanRun::send_step_end(run, item.step.id, status, item.step_number);
    co_await std::move(ended);
  }
  // The wave adds one message, not one per step, and only after all of its statuses and events are
  // out. A single failed child is enough to make it a user message about failures.
  if (failures) {
    run->conversation.push_back(llm::Message::user(
        fmt::format("Delegated parallel plan wave completed with failures:\n{}", result.output)));
  } else {
    run->conversation.push_back(delegated_assistant_message(result.output));
  }
}

}  // namespace nyx::agent
