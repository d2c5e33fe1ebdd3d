// The loop side of host hooks: the event of each firing point, handed to the
// loop's hook executor.
#include <memory>
#include <utility>

#include "async/task.hpp"
#include "base/text/lossy_decode.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/hooks/compiled_hook_matcher.hpp"
#include "core/hooks/hook_event.hpp"
#include "core/tools/tool_context.hpp"
#include "core/tools/tool_executor.hpp"
#include "core/workspace/services.hpp"

namespace nyx::agent {
namespace {

// Owns the event and the executor handle, so it may outlive the turn, the
// run and the loop; its outcome is dropped unread.
boost::asio::awaitable<void> fire_and_forget(std::shared_ptr<hooks::HookExecutor> executor,
                                             std::shared_ptr<const hooks::HookEvent> event) {
  // The executor and the event are parameters held in this coroutine's frame, which keeps both
  // alive until the hook has finished.
  co_await executor->fire(std::move(event));
}

// Takes its arguments by value because the body does not run until the coroutine is awaited;
// references to the caller's data could dangle by then. Awaiting it only starts the hook and does
// not wait for its outcome. Without an executor it does nothing.
boost::asio::awaitable<void> start_on_error(std::shared_ptr<hooks::HookExecutor> executor,
                                            std::string session_id, std::string message,
                                            hooks::ErrorType error_type, json::Value context) {
  if (!executor) co_return;
  auto event = std::make_shared<const hooks::HookEvent>(hooks::HookEvent{
      hooks::OnErrorEvent{std::move(session_id), error_type, std::move(message), std::move(context)}});
  async::spawn_detached(fire_and_forget(std::move(executor), std::move(event)));
}

// Hooks get an empty object for a call without arguments, so null becomes {}. Other values pass
// through unchanged, even when they are not objects.
json::Value args_for_hook(json::Value arguments) {
  return arguments.is_null() ? json::Value::object() : std::move(arguments);
}

// The file the call's path argument reaches in the loop's workspace, so a
// hook guarding a pattern sees the file whatever spelling named it.
std::optional<std::string> reached_path_of(const json::Value& args, const tools::ToolContext* context) {
  // The pointer leads into args, so this has to run while the arguments are still whole, before a
  // caller moves them into its event. The result is empty when there is no path argument, no tool
  // context, no workspace services or no resolver.
  const std::string* path = hooks::hook_path_argument(args);
  if (!path || !context || !context->workspace_services) return std::nullopt;
  const auto& resolver = context->workspace_services->path_resolver;
  return resolver ? resolver->reached_path(*path) : std::nullopt;
}

// Starts the hook and returns at once, so a slow hook does not hold up the loop. The executor is
// dereferenced later without a check; callers must rule out null first.
void start_detached(std::shared_ptr<hooks::HookExecutor> executor, hooks::HookEvent event) {
  auto shared = std::make_shared<const hooks::HookEvent>(std::move(event));
  async::spawn_detached(fire_and_forget(std::move(executor), std::move(shared)));
}

// The counterpart of start_detached for hooks whose answer or completion matters: the awaiting
// caller resumes only when the hook is done. The executor must not be null here either.
boost::asio::awaitable<hooks::HookResult> fire_waited(std::shared_ptr<hooks::HookExecutor> executor,
                                                      hooks::HookEvent event) {
  auto shared = std::make_shared<const hooks::HookEvent>(std::move(event));
  co_return co_await executor->fire(std::move(shared));
}

}  // namespace

// Not a coroutine itself: it copies the executor handle out of the config right away and returns
// start_on_error's awaitable. That awaitable holds nothing of the loop, so it can be awaited after
// the loop is gone.
boost::asio::awaitable<void> AgentLoop::fire_on_error(std::string session_id, std::string message,
                                                      hooks::ErrorType error_type,
                                                      json::Value context) const {
  return start_on_error(config.hook_engine, std::move(session_id), std::move(message), error_type,
                        std::move(context));
}

// Waits for the hook, so its result is there before the caller goes on to run the tool. An empty
// optional means that no hook was asked, which differs from a hook that answered Continue.
boost::asio::awaitable<std::optional<hooks::HookResult>> AgentLoop::fire_pre_tool_use(
    std::string session_id, std::string tool_name, json::Value arguments,
    std::vector<std::string> recent_tools) const {
  if (!has_hooks_for(hooks::HookEventType::PreToolUse)) co_return std::nullopt;
  // An own handle keeps the executor alive while this coroutine is suspended.
  auto executor = config.hook_engine;
  // The path is turned into text lossily, so a directory name that is not valid UTF-8 still yields
  // a string the JSON payload can hold. Without a tool context the string is empty.
  std::string working_directory =
      tool_context ? text::from_utf8_lossy(tool_context->workspace.string()) : std::string();
  // Reads the path from the arguments, so it must stay above the event, which moves them away.
  std::optional<std::string> reached = reached_path_of(arguments, tool_context.get());
  hooks::HookEvent event{
      hooks::PreToolUseEvent{std::move(session_id), std::move(tool_name), args_for_hook(std::move(arguments)),
                             std::move(working_directory), std::move(recent_tools), std::move(reached)}};
  auto fire = fire_waited(std::move(executor), std::move(event));
  co_return co_await std::move(fire);
}

// Returns once the hook has been started; the outcome cannot change the tool result. When no hook
// listens for this event, neither the payload nor the reached path is worked out.
boost::asio::awaitable<void> AgentLoop::fire_post_tool_use(std::string session_id, std::string tool_name,
                                                           json::Value arguments, std::string output,
                                                           bool success, std::uint64_t duration_ms) const {
  if (!has_hooks_for(hooks::HookEventType::PostToolUse)) co_return;
  // The third value is derived from the success flag alone, 0 or 1; it is not a code reported by
  // the tool.
  hooks::ToolResultData result{success, std::move(output), success ? 0 : 1, duration_ms};
  std::optional<std::string> reached = reached_path_of(arguments, tool_context.get());
  start_detached(config.hook_engine,
                 hooks::HookEvent{hooks::PostToolUseEvent{std::move(session_id), std::move(tool_name),
                                                          args_for_hook(std::move(arguments)),
                                                          std::move(result), std::move(reached)}});
}

// Gives back the text to plan from, or an error when the hook stops planning. Unlike the tool
// hooks it asks only whether there is an executor, not whether a hook listens for the event.
// Without one the request comes back unchanged.
boost::asio::awaitable<std::variant<std::string, PlanningHookError>> AgentLoop::fire_pre_planning(
    std::optional<std::string> session_id, std::string request) const {
  auto executor = config.hook_engine;
  if (!executor) co_return request;
  // Stays an empty array when the loop has no tool executor, so the available_tools key is present
  // either way.
  json::Value tools = json::Value::array();
  if (tool_executor) {
    for (const auto& def : tool_executor->definitions()) tools.push_back(def.name);
  }
  json::Value constraints = json::Value::object();
  constraints["available_tools"] = std::move(tools);
  constraints["goal_tracking"] = config.goal_tracking;
  constraints["max_parallel_tasks"] = static_cast<std::uint64_t>(config.max_parallel_tasks);
  using Kind = hooks::PlanningStrategy::Kind;
  // The request is copied into the event, not moved, because pre_planning_outcome needs the
  // original again after the wait. A missing session becomes an empty id.
  hooks::HookEvent event{hooks::PrePlanningEvent{session_id.value_or(""),
                                                 request,
                                                 {{Kind::StepByStep, {}}, {Kind::GraphPlanning, {}}},
                                                 std::move(constraints)}};
  auto fire = fire_waited(std::move(executor), std::move(event));
  hooks::HookResult outcome = co_await std::move(fire);
  co_return pre_planning_outcome(std::move(outcome), request);
}

// Waits for the hook to finish but drops its result: planning is already over, so the answer
// changes nothing.
boost::asio::awaitable<void> AgentLoop::fire_post_planning(std::string session_id,
                                                           std::string task_description,
                                                           std::optional<planning::ExecutionPlan> plan,
                                                           std::optional<std::string> error) const {
  auto executor = config.hook_engine;
  if (!executor) co_return;
  hooks::PostPlanningEvent payload;
  payload.session_id = std::move(session_id);
  payload.task_description = std::move(task_description);
  // Without a plan the strategy keeps its default and the subtasks stay empty.
  if (plan) {
    payload.strategy_used = planning_strategy_for_plan(*plan);
    for (const auto& step : plan->steps) payload.subtasks.push_back(step.content);
  }
  // Success depends on the error alone, not on whether a plan was given.
  payload.success = !error.has_value();
  payload.error = std::move(error);
  auto fire = fire_waited(std::move(executor), hooks::HookEvent{std::move(payload)});
  (void)co_await std::move(fire);
}

// Reports a finished response without waiting for the hook.
boost::asio::awaitable<void> AgentLoop::fire_post_response(std::string session_id, std::string response_text,
                                                           std::uint64_t tool_calls_count,
                                                           llm::TokenUsage usage,
                                                           std::uint64_t duration_ms) const {
  if (!config.hook_engine) co_return;
  // The hook's counters are narrower than the loop's, so a count that does not fit is held at the
  // maximum: 4294967296 must not arrive as 0.
  auto info =
      hooks::TokenUsageInfo::saturated(usage.prompt_tokens, usage.completion_tokens, usage.total_tokens);
  start_detached(config.hook_engine,
                 hooks::HookEvent{hooks::PostResponseEvent{std::move(session_id), std::move(response_text),
                                                           tool_calls_count, info, duration_ms}});
}

}  // namespace nyx::agent
