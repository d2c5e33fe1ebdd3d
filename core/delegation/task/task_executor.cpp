/*
 * Runs delegated tasks as child agents, either awaited by the caller or detached in the
 * background. Both ways wait for a permit of the shared width, then go through run_task, which
 * assembles tools, configuration and cancellation, runs the model and turns the outcome into a
 * TaskResult. A DelegatedTaskLifetime accompanies each task: it announces the start, bridges the
 * child's events and reports the end. Failures inside the child become result text, while those
 * before it are thrown.
 */
#include "core/delegation/task/task_executor.hpp"

#include <map>
#include <utility>

#include <fmt/format.h>

#include "async/select.hpp"
#include "async/until_cancelled.hpp"
#include "base/error.hpp"
#include "base/ids/uuid.hpp"
#include "base/log.hpp"
#include "base/text/trim.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/completion_runtime.hpp"
#include "core/agent/execution_mode.hpp"
#include "core/agent/scoped_tool_invoker.hpp"
#include "core/delegation/task/delegated_task_lifetime.hpp"
#include "core/delegation/task/result_projection/sanitize_task_json.hpp"
#include "core/delegation/task/structured_task_prompt.hpp"
#include "core/host_env/now_ms.hpp"
#include "core/llm/structured/generate.hpp"
#include "core/llm/structured/resolution.hpp"
#include "core/mcp/manager.hpp"
#include "core/mcp/tool_wrapper.hpp"
#include "core/ordered_parallel/panic_payload.hpp"
#include "core/permissions/permission_policy.hpp"
#include "core/security/event_sanitizer.hpp"
#include "core/subagent/agent_registry.hpp"
#include "core/tools/tool_context.hpp"
#include "core/tools/tool_executor.hpp"
#include "core/workspace/services.hpp"

namespace nyx::tools::task {
namespace {

constexpr std::string_view kLogTarget = "nyx_code_core::tools::task";
constexpr std::string_view kCancelledByParent = "Operation cancelled by parent session";
constexpr std::size_t kChildEventCapacity = 100;

using subagent_task_tracker::now_ms;
using Anchors = std::vector<orchestration::ToolSourceAnchor>;

// Asks the model for one value matching the schema, with up to two repair attempts, and gives up
// as soon as the token is cancelled. Cancellation surfaces as an Error, so callers handle it in
// the same catch as other failures. The arguments are taken by value because the coroutine's frame
// must own them across suspensions.
async::Awaitable<llm::structured::StructuredOutput> structured_call(std::shared_ptr<llm::LlmClient> client,
                                                                    std::string prompt, std::string system,
                                                                    json::Value schema,
                                                                    async::CancellationToken token) {
  llm::structured::StructuredRequest request;
  request.prompt = std::move(prompt);
  request.system = std::move(system);
  request.schema = std::move(schema);
  request.schema_name = "step_output";
  request.mode = llm::structured::StructuredMode::Tool;
  request.max_repair_attempts = 2;
  auto raced =
      co_await async::until_cancelled(token, llm::structured::generate_blocking(client, std::move(request)));
  if (!raced) throw Error("Operation cancelled by user");
  co_return std::move(*raced);
}

}  // namespace

TaskExecutor::TaskExecutor(std::shared_ptr<subagent::AgentRegistry> registry,
                           std::shared_ptr<llm::LlmClient> llm_client, std::string workspace,
                           std::vector<std::shared_ptr<mcp::McpManager>> mcp_managers)
    : workspace_(std::move(workspace)),
      mcp_managers_(std::move(mcp_managers)),
      registry_(std::move(registry)),
      llm_client_(std::move(llm_client)) {}

TaskExecutor TaskExecutor::with_mcp_managers(std::shared_ptr<subagent::AgentRegistry> registry,
                                             std::shared_ptr<llm::LlmClient> llm_client,
                                             std::string workspace,
                                             std::vector<std::shared_ptr<mcp::McpManager>> mcp_managers) {
  return TaskExecutor(std::move(registry), std::move(llm_client), std::move(workspace),
                      std::move(mcp_managers));
}

TaskExecutor TaskExecutor::with_parent_context(child_run::ChildRunContext context) && {
  // A context without a limit leaves the present width alone. With a limit it replaces the width,
  // so of this and the other width setters the last one called wins.
  if (context.max_parallel_tasks) width_ = ParallelWidth::of(*context.max_parallel_tasks);
  parent_context_ = std::move(context);
  return std::move(*this);
}

TaskExecutor TaskExecutor::with_max_parallel_tasks(std::size_t n) && {
  width_ = ParallelWidth::of(n);
  return std::move(*this);
}

TaskExecutor TaskExecutor::with_parent_cancellation(async::CancellationToken token) && {
  parent_cancellation_ = std::move(token);
  return std::move(*this);
}

TaskExecutor TaskExecutor::with_task_tracker(
    std::shared_ptr<subagent_task_tracker::InMemorySubagentTaskTracker> tracker) && {
  task_tracker_ = std::move(tracker);
  return std::move(*this);
}

TaskExecutor TaskExecutor::with_parallel_width(ParallelWidth width) && {
  // Permits that came with the width are kept, so executors given the same ones queue together. A
  // width holding just a limit gets fresh permits.
  width_ = width.permits ? std::move(width) : ParallelWidth::of(width.limit);
  return std::move(*this);
}

// Picks the executor for the run a tool call came from: a narrowed copy if that run's loop can be
// found, otherwise this one. The fallback needs the executor to be owned by a shared_ptr already.
std::shared_ptr<const TaskExecutor> TaskExecutor::for_calling_run(const ToolContext& call) const {
  if (auto loop = agent::calling_loop(call)) return for_calling_run(loop->config);
  return shared_from_this();
}

std::shared_ptr<const TaskExecutor> TaskExecutor::for_calling_run(const agent::AgentConfig& caller) const {
  // Changes a copy, so other runs sharing this executor keep their own parent context. Without a
  // parent context the caller's settings are applied to an empty one.
  auto narrowed = std::make_shared<TaskExecutor>(*this);
  narrowed->parent_context_ = parent_context_ ? parent_context_->for_calling_run(caller)
                                              : child_run::ChildRunContext{}.for_calling_run(caller);
  return narrowed;
}

// Waits for a place in the parallel width. An empty result means the wait was cancelled; without a
// token the wait lasts until a permit is free.
async::Awaitable<std::optional<async::Semaphore::Permit>> TaskExecutor::acquire_parallel_permit(
    std::optional<async::CancellationToken> cancel) const {
  // The local copy keeps the semaphore alive for as long as this coroutine waits on it.
  std::shared_ptr<async::Semaphore> permits = width_.permits;
  if (!cancel) co_return co_await permits->acquire();
  // The token is asked first at every wake-up: a cancelled wait never
  // takes a permit, even when one came free at the same moment.
  auto raced = co_await async::select_biased(*cancel, permits->acquire());
  // Index 0 is the token, the first argument of the race.
  if (raced.index() == 0) co_return std::nullopt;
  co_return std::move(std::get<1>(raced));
}

// Takes no permit itself: a caller that wants the width respected must hold one until this
// returns.
async::Awaitable<TaskResult> TaskExecutor::execute_with_task_id_scoped(
    std::string task_id, TaskParams params, std::optional<AgentEventBroadcast> event_sender,
    std::optional<std::string> parent_session_id, std::optional<async::CancellationToken> cancel,
    bool announce_start) const {
  auto lifetime = std::make_shared<DelegatedTaskLifetime>(
      task_tracker_, std::move(event_sender), parent_context_ ? parent_context_->security_provider : nullptr,
      std::move(task_id), params.agent);
  co_return co_await run_task(std::move(lifetime), std::move(params), std::move(parent_session_id),
                              std::move(cancel), announce_start);
}

// Carries one task from checks to result. It throws when cancelled before the child is set up or
// when the agent is unknown; once the child runs, its errors end up in the output with success
// false. The order matters: tools before configuration, the event bridge before the run, and the
// bridge closed before the end is reported.
async::Awaitable<TaskResult> TaskExecutor::run_task(std::shared_ptr<DelegatedTaskLifetime> lifetime,
                                                    TaskParams params,
                                                    std::optional<std::string> parent_session_id,
                                                    std::optional<async::CancellationToken> cancel,
                                                    bool announce_start) const {
  // Checked ahead of the announcement, so a foreground task cancelled this early shows neither a
  // start nor an end.
  if (cancel && cancel->is_cancelled()) throw Error(std::string(kCancelledByParent));
  // These references stay valid because the frame holds the lifetime to the end.
  const std::string& task_id = lifetime->task_id();
  const std::string& session_id = lifetime->session_id();
  const std::uint64_t started_ms = now_ms();
  const std::optional<json::Value> schema = params.output_schema;
  std::optional<subagent::AgentDefinition> definition = registry_->get(params.agent);
  if (!definition) throw Error(fmt::format("Unknown agent type: '{}'", params.agent));
  const bool tool_free = definition->tool_free;

  // From here on an announced task ends through its lifetime, whichever way
  // the run is left. A background task announced itself, and ends a run that
  // fails before its child itself.
  if (announce_start)
    co_await lifetime->announce(parent_session_id.value_or(""), params.description, started_ms);

  // The parent's services when it has them, else one opening of the
  // workspace shared by the child's tools and its context.
  std::shared_ptr<const workspace::WorkspaceServices> workspace_services =
      parent_context_ ? parent_context_->workspace_services : nullptr;
  if (!workspace_services) workspace_services = workspace::WorkspaceServices::local(workspace_);
  std::shared_ptr<ToolExecutor> child_tools = ToolExecutor::create(workspace_, workspace_services);

  for (const auto& manager : mcp_managers_) {
    std::vector<std::pair<std::string, mcp::McpTool>> pairs;
    // Listing tools may wait on external servers, so it is raced against the token and a cancelled
    // task does not sit through it.
    if (cancel) {
      auto listed = co_await async::until_cancelled(*cancel, manager->get_all_tools());
      if (!listed) {
        // Only the side that announced the task ends it here. For a background task the throw
        // reaches run_in_background, which reports the end.
        if (announce_start)
          co_await lifetime->end(fmt::format("Task cancelled by caller: {}", kCancelledByParent), false,
                                 std::nullopt);
        throw Error(std::string(kCancelledByParent));
      }
      pairs = std::move(*listed);
    } else {
      pairs = co_await manager->get_all_tools();
    }
    // The wrappers are created for one server at a time, so the flat list of pairs is grouped
    // first.
    std::map<std::string, std::vector<mcp::McpTool>> by_server;
    for (auto& [server, tool] : pairs) by_server[server].push_back(std::move(tool));
    for (auto& [server, server_tools] : by_server) {
      for (auto& wrapper : mcp::create_mcp_tools(server, std::move(server_tools), manager)) {
        child_tools->registry()->register_tool(std::move(wrapper));
      }
    }
  }

  agent::AgentConfig config;
  // Read after the MCP tools are registered, or the model would not be told about them.
  config.tools = child_tools->definitions();
  // Later steps override earlier ones: the agent's definition, then the parent's context, then the
  // planning mode and the task's own step limit.
  definition->apply_to(config);
  // The worker agent's own rules judge the files paths reach, as the parent's do.
  config.permission_checker =
      permissions::resolving_paths(std::move(config.permission_checker), workspace_services->path_resolver);
  if (parent_context_) parent_context_->apply_to(config);
  config.planning_mode = prompts::PlanningMode::Disabled;
  if (params.max_steps) config.max_tool_rounds = *params.max_steps;

  // A child token is cancelled along with the caller's, yet can be cancelled alone, so stopping
  // this task leaves its siblings running.
  async::CancellationToken child_token = cancel ? cancel->child_token() : async::CancellationToken();
  ToolContext context = ToolContext::create(workspace_, workspace_services)
                            .with_session_id(session_id)
                            .with_cancellation(child_token);

  agent::AgentLoop loop;
  loop.llm_client = llm_client_;
  loop.tool_executor = child_tools;
  loop.tool_context = std::make_shared<const ToolContext>(context);
  loop.config = config;

  events::AgentEventSender child_tx =
      lifetime->open_event_bridge(config.security_provider, context, kChildEventCapacity);
  // One sender goes to the agent loop, the other serves structured calls, which may follow after
  // the loop has used up its own.
  std::optional<events::AgentEventSender> run_tx = child_tx;
  std::optional<events::AgentEventSender> structured_tx = std::move(child_tx);

  // For a background task this comes after the registration made while it was queued, and now
  // points at the child's own token.
  co_await lifetime->register_canceller(child_token);

  std::string prompt = params.prompt;
  // An agent with tools learns the schema from its prompt. A tool-free one gets it through the
  // structured request below, so its prompt stays plain.
  if (schema && !tool_free) prompt = structured_task_prompt(params.prompt, *schema);

  std::string output;
  bool success = false;
  std::optional<json::Value> structured;
  // Called while a throw is handled. The runtime aborting this run is no
  // failure of the child: it passes on, and the lifetime ends the task.
  const auto pass_abort = [&] {
    // The bare throw rethrows the exception being handled, so this may be called only from within
    // a catch block. Once the child's token is cancelled, an abort counts as a cancellation and is
    // turned into text instead.
    if (!child_token.is_cancelled() && async::is_operation_aborted(std::current_exception())) throw;
  };
  const auto failure_text = [&](const std::exception& e) {
    pass_abort();
    return child_token.is_cancelled() ? fmt::format("Task cancelled by caller: {}", e.what())
                                      : fmt::format("Task failed: {}", e.what());
  };
  // Built anew for each call. It captures the sender by reference, so it must not be called after
  // the sender is reset near the end.
  const auto scoped_client = [&] {
    return loop.scoped_llm_client_for_parts(session_id, structured_tx, child_token);
  };

  // Without tools there is nothing to loop over, so a single structured call replaces the agent
  // run.
  if (tool_free && schema) {
    const std::string system =
        definition->prompt ? fmt::format("{}\n\nReturn exactly one JSON object matching the provided schema.",
                                         *definition->prompt)
                           : std::string("Make the requested structured decision without tools.");
    try {
      auto value = co_await structured_call(scoped_client(), params.prompt, system, *schema, child_token);
      // The text is taken before the value is moved away, so both forms of the result hold the
      // same JSON.
      output = value.value.dump(2);
      structured = std::move(value.value);
      success = true;
    } catch (const std::exception& e) {
      output = failure_text(e);
    }
  } else {
    try {
      auto run = agent::execute_with_session(loop, {}, prompt, session_id, std::move(run_tx), child_token);
      agent::AgentResult result = co_await std::move(run);
      // Asked before the text is looked at: a run that returned something after being cancelled is
      // still reported as cancelled, not as a success.
      if (child_token.is_cancelled()) {
        // The remaining cases sort out replies that came back without a throw but are no answer. A
        // reply of spaces and newlines counts as empty, and a failure message produced in place of
        // an answer keeps its text behind a "Task failed" prefix.
        output = "Task cancelled by caller";
      } else if (text::trim(result.text).empty()) {
        output = "Task failed: child agent returned no final output";
      } else if (agent::is_synthetic_failure_output(result.text)) {
        output = fmt::format("Task failed: {}", result.text);
      } else {
        output = std::move(result.text);
        success = true;
      }
    } catch (const std::exception& e) {
      output = failure_text(e);
    }
    // Moving from an optional leaves it engaged, so it is emptied explicitly.
    run_tx.reset();
  }

  // A tool-using agent answers in free text, so its answer is first parsed and checked as it
  // stands. Another model call is made only if that fails, to convert the text to the schema.
  if (success && schema && !tool_free) {
    structured = llm::structured::parse_validated_output(output, *schema);
    if (!structured) {
      try {
        auto repaired = co_await structured_call(
            scoped_client(),
            fmt::format(
                "Convert the following task result into a single JSON object that conforms to the required "
                "schema. Use only information present in the result.\n\n--- TASK RESULT ---\n{}",
                output),
            "You output exactly one JSON object matching the provided schema.", *schema, child_token);
        structured = std::move(repaired.value);
      } catch (const std::exception& e) {
        pass_abort();
        // The child's answer is kept and the reason appended, so its work is not lost although the
        // task now counts as failed. A cancellation during the conversion ends up here too.
        output = fmt::format("{}\n\n[structured output failed: {}]", output, e.what());
        success = false;
      }
    }
  }

  // Done once both forms are final and before either leaves this method, so the reported end and
  // the returned result carry the same sanitised text.
  if (const auto& provider = config.security_provider) {
    output = provider->sanitize_output(output);
    if (structured) structured = sanitize_task_json(*provider, *structured);
  }

  // Needed for the tool-free path, where this sender was never handed to a loop. Both senders are
  // let go before the bridge is closed.
  run_tx.reset();
  structured_tx.reset();
  // The anchors come from the bridge, so they are taken once it has closed and before the end is
  // reported.
  Anchors anchors = co_await lifetime->close_event_bridge();
  // Reported before the output is moved into the result. The end carries anchors only on success,
  // while the returned result has them either way.
  co_await lifetime->end(output, success, success ? std::optional<Anchors>(anchors) : std::nullopt);
  co_return TaskResult{task_id,           session_id, params.agent,
                       std::move(output), success,    std::move(structured),
                       std::move(anchors)};
}

// The foreground path: the caller waits for the result. The permit is obtained before an id exists
// or anything is announced, so a call cancelled in the queue leaves no trace in the events.
async::Awaitable<TaskResult> TaskExecutor::execute_with_parent_cancellation(
    TaskParams params, std::optional<AgentEventBroadcast> event_sender,
    std::optional<std::string> parent_session_id, std::optional<async::CancellationToken> cancel) const {
  // Held until the child has ended, whichever way it ends.
  const std::optional<async::Semaphore::Permit> permit = co_await acquire_parallel_permit(cancel);
  if (!permit) throw Error(std::string(kCancelledByParent));
  co_return co_await execute_with_task_id_scoped(fmt::format("task-{}", ids::uuid_v4()), std::move(params),
                                                 std::move(event_sender), std::move(parent_session_id),
                                                 std::move(cancel), true);
}

// The detached body of a background task. It holds the executor and the lifetime by shared_ptr
// because the function that started it has already returned. Nobody awaits its result, so failures
// are reported through the lifetime and the log.
async::Awaitable<void> TaskExecutor::run_in_background(std::shared_ptr<const TaskExecutor> executor,
                                                       std::shared_ptr<DelegatedTaskLifetime> lifetime,
                                                       TaskParams params,
                                                       std::optional<std::string> parent_session_id,
                                                       std::optional<async::CancellationToken> cancel) {
  // Carries the message out of the handler, since co_await is not allowed inside a catch block.
  std::string failure;
  try {
    co_await lifetime->record_start();
    // Queued for the width: the tracker's cancel reaches the task while it
    // waits, and its child token descends from this one.
    async::CancellationToken queued = cancel ? cancel->child_token() : async::CancellationToken();
    co_await lifetime->register_canceller(queued);
    std::optional<async::Semaphore::Permit> permit = co_await executor->acquire_parallel_permit(queued);
    if (!permit) throw Error(std::string(kCancelledWhileQueued));
    // The start was sent when the task was spawned, so the run must not announce it again. Passing
    // the queued token on keeps one line of cancellation from waiting to running.
    co_await executor->run_task(lifetime, std::move(params), std::move(parent_session_id), std::move(queued),
                                false);
    // Also reached when the child failed: run_task has then reported that end itself.
    co_return;
  } catch (...) {
    // An abort is no failure of the run: the lifetime ends the task as it goes.
    if (async::is_operation_aborted(std::current_exception())) throw;
    // The run did not reach its child, or broke before ending the task.
    failure = ordered_parallel::panic_payload_to_string(std::current_exception());
  }
  co_await lifetime->end_before_child(failure);
  NYX_LOG(Error, kLogTarget, fmt::format("Background task {} failed: {}", lifetime->task_id(), failure),
          {"task_id", lifetime->task_id()});
}

// Starts a task and returns its id at once, without waiting for a permit.
std::string TaskExecutor::execute_background_with_parent_cancellation(
    std::shared_ptr<const TaskExecutor> executor, TaskParams params,
    std::optional<AgentEventBroadcast> event_sender, std::optional<std::string> parent_session_id,
    std::optional<async::CancellationToken> cancel) {
  auto lifetime = std::make_shared<DelegatedTaskLifetime>(
      executor->task_tracker_, std::move(event_sender),
      executor->parent_context_ ? executor->parent_context_->security_provider : nullptr,
      fmt::format("task-{}", ids::uuid_v4()), params.agent);
  // Sent before the coroutine is spawned, so the start precedes whatever the run itself sends.
  lifetime->send_start(parent_session_id.value_or(""), params.description, now_ms());
  // Copied now because the lifetime is moved into the coroutine on the next line.
  std::string task_id = lifetime->task_id();
  async::spawn_detached(run_in_background(std::move(executor), std::move(lifetime), std::move(params),
                                          std::move(parent_session_id), std::move(cancel)));
  return task_id;
}

}  // namespace nyx::tools::task
