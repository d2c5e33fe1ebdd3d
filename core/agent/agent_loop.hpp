#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "async/cancellation_token.hpp"
#include "base/json/value.hpp"
#include "core/agent/agent_config.hpp"
#include "core/agent/agent_result.hpp"
#include "core/agent/execution_seed.hpp"
#include "core/agent/llm_turn_outcome.hpp"
#include "core/agent/normalized_tool_result.hpp"
#include "core/agent/pre_hook_outcomes.hpp"
#include "core/events/agent_event_sender.hpp"
#include "core/hooks/hook_result.hpp"
#include "core/hooks/on_error_event.hpp"
#include "core/hooks/pre_context_perception_event.hpp"
#include "core/llm/client.hpp"
#include "core/llm/usage.hpp"
#include "core/planning/execution_plan.hpp"
#include "core/prompts/agent_style.hpp"
#include "core/queue/session_command.hpp"
#include "core/records/loop_checkpoint_sink.hpp"
#include "core/tools/tool_invocation.hpp"
#include "core/tools/tool_result.hpp"

namespace nyx::tools {
class ToolExecutor;  // the session's tools, their validation and execution
struct ToolContext;  // what a tool receives besides its arguments
class ToolInvoker;   // the road every tool call takes
}  // namespace nyx::tools

namespace nyx::agent {

struct ExecutionLoopState;
struct InvocationContext;

// The loop object of one run. A session builds a fresh one per run; work that
// continues on another task (memory extraction, parallel branches, nested
// tool calls) takes a copy, which shares the service handles and copies the
// configuration and run id.
struct AgentLoop {
  std::shared_ptr<llm::LlmClient> llm_client;
  std::shared_ptr<tools::ToolExecutor> tool_executor;
  // Immutable once the loop is built, so copies may share it; every call
  // completes its own copy.
  std::shared_ptr<const tools::ToolContext> tool_context;
  AgentConfig config;
  std::shared_ptr<queue::SessionLaneQueue> command_queue;
  std::shared_ptr<persistence::LoopCheckpointSink> checkpoint_sink;
  // Without one, model calls use "standalone-" ids and no checkpoint is saved.
  std::optional<std::string> run_id;

  // The configured slot style, else the style detected from the prompt
  // (logged at DEBUG as "Intent classified locally").
  prompts::AgentStyle resolve_effective_style(std::string_view prompt) const;
  // The configured slots with their style set to `style`, built for it.
  std::string system_prompt_for_style(prompts::AgentStyle style) const;
  // The local keyword classification of the prompt, when any intent matches.
  std::optional<hooks::PreContextPerceptionEvent> detect_context_perception_intent(
      std::string_view prompt, std::string_view session_id, std::string_view working_directory) const;

  // The context every call of this loop starts from: the loop's own, else
  // its tool registry's, else an empty one. A loop always has one.
  tools::ToolContext base_tool_context() const;

  // An invocation of this loop: the session id (empty when absent), the
  // token, the event channel and the configuration's budget guard.
  InvocationContext invocation_context(std::string id, std::optional<std::string> session_id,
                                       std::optional<events::AgentEventSender> event_tx,
                                       async::CancellationToken cancel_token) const;
  // The model client of one invocation: the session's client behind the
  // budget check, the run's cancellation and the stream relay.
  std::shared_ptr<llm::LlmClient> scoped_llm_client_for_parts(
      const std::optional<std::string>& session_id, const std::optional<events::AgentEventSender>& event_tx,
      const async::CancellationToken& cancel) const;

  // Tool calls from outside a running tool. Each entry makes a fresh scoped
  // invoker and puts it into the call's context, so the tool's nested calls
  // take the same road. Neither fails: every refusal is in the result.
  //
  // The invoker for calls of this loop under `session_id` (none: the empty
  // session); its own events (tool_execution_start, permission_denied, budget
  // hits, output deltas, nested tool_end) go to `event_tx`.
  std::shared_ptr<tools::ToolInvoker> scoped_tool_invoker(
      std::optional<std::string> session_id, std::optional<events::AgentEventSender> event_tx) const;
  // A call the model asked for (origin Agent): runs in the loop's tool
  // context bound to an invocation with the loop's run id (else
  // "standalone-{id}"), the session and `cancel`; never with the host's trust.
  boost::asio::awaitable<NormalizedToolResult> invoke_model_tool(
      tools::ToolInvocation invocation, std::optional<std::string> session_id,
      std::optional<events::AgentEventSender> event_tx, async::CancellationToken cancel) const;
  // The same on a loop the run's tasks share, instead of a copy of this one.
  static boost::asio::awaitable<NormalizedToolResult> invoke_model_tool(
      std::shared_ptr<const AgentLoop> loop, tools::ToolInvocation invocation,
      std::optional<std::string> session_id, std::optional<events::AgentEventSender> event_tx,
      async::CancellationToken cancel);
  // A call the host makes itself (origin HostDirect): runs in `base_context`
  // with the session, `cancel` and the host-direct flag, so the gate trusts
  // it and the nested calls under it.
  boost::asio::awaitable<tools::ToolResult> invoke_host_tool(tools::ToolInvocation invocation,
                                                             std::string session_id,
                                                             std::optional<events::AgentEventSender> event_tx,
                                                             async::CancellationToken cancel,
                                                             tools::ToolContext base_context) const;

  // A run: the prologue, then model turns and tool turns until the model
  // answers without tools, a limit or an error ends it, or the token stops
  // it (an interrupted result, not an error). `prompt` is also the user
  // message. The reserved finalization turn comes once `turn` reaches
  // max_tool_rounds. On every exit the queue forwarder stops and the run's
  // sender is released.
  boost::asio::awaitable<AgentResult> execute_loop(std::vector<llm::Message> history, std::string prompt,
                                                   std::optional<std::string> session_id,
                                                   std::optional<events::AgentEventSender> event_tx,
                                                   async::CancellationToken cancel_token,
                                                   std::optional<prompts::AgentStyle> style,
                                                   bool emit_end_event) const;
  // The same from a prepared conversation: `message_text` is appended as the
  // user message only when not empty; `seed` resumes a checkpointed run.
  boost::asio::awaitable<AgentResult> execute_loop_inner(
      std::vector<llm::Message> history, std::string message_text, std::string prompt,
      std::optional<std::string> session_id, std::optional<events::AgentEventSender> event_tx,
      async::CancellationToken cancel_token, std::optional<prompts::AgentStyle> style, bool emit_end_event,
      std::optional<ExecutionSeed> seed) const;

  // One model turn: from the admission checks to the answer in the history,
  // with retries, stream restarts, compaction and events. The caller awaits
  // it with exclusive use of `state`.
  boost::asio::awaitable<LlmTurnOutcome> execute_llm_turn(
      std::shared_ptr<ExecutionLoopState> state, std::optional<std::string> system_prompt, std::string prompt,
      std::optional<events::AgentEventSender> event_tx, async::CancellationToken cancel_token,
      std::optional<std::string> session_id, bool finalization_turn) const;
  // The same on a loop the run's tasks share, instead of a copy of this one.
  static boost::asio::awaitable<LlmTurnOutcome> execute_llm_turn(
      std::shared_ptr<const AgentLoop> loop, std::shared_ptr<ExecutionLoopState> state,
      std::optional<std::string> system_prompt, std::string prompt,
      std::optional<events::AgentEventSender> event_tx, async::CancellationToken cancel_token,
      std::optional<std::string> session_id, bool finalization_turn);
  // "turn_start" (when there is a channel) and the "Agent turn started" log.
  boost::asio::awaitable<void> emit_turn_start(std::optional<events::AgentEventSender> event_tx,
                                               std::uint64_t turn) const;
  // An "error" event when there is a channel; nothing else.
  static boost::asio::awaitable<void> emit_error(std::optional<events::AgentEventSender> event_tx,
                                                 std::string message);

  // Hook firing by the loop. Without a hook executor nothing is built, nor
  // for a type no hook is registered for.
  // Whether a hook of `type` may answer now: the loop builds no event a
  // firing would not reach.
  bool has_hooks_for(hooks::HookEventType type) const {
    return config.hook_engine && config.hook_engine->has_hooks_for(type);
  }
  // on_error runs detached: it returns once the hook is started.
  boost::asio::awaitable<void> fire_on_error(std::string session_id, std::string message,
                                             hooks::ErrorType error_type, json::Value context) const;
  // pre_tool_use, waited for; nothing without a hook executor.
  boost::asio::awaitable<std::optional<hooks::HookResult>> fire_pre_tool_use(
      std::string session_id, std::string tool_name, json::Value arguments,
      std::vector<std::string> recent_tools) const;
  // post_tool_use, detached; exit code 0 or 1 from `success`.
  boost::asio::awaitable<void> fire_post_tool_use(std::string session_id, std::string tool_name,
                                                  json::Value arguments, std::string output, bool success,
                                                  std::uint64_t duration_ms) const;
  // pre_planning, waited for: the text to plan or the hook's planning error.
  boost::asio::awaitable<std::variant<std::string, PlanningHookError>> fire_pre_planning(
      std::optional<std::string> session_id, std::string request) const;
  // post_planning, waited for; its outcome changes nothing.
  boost::asio::awaitable<void> fire_post_planning(std::string session_id, std::string task_description,
                                                  std::optional<planning::ExecutionPlan> plan,
                                                  std::optional<std::string> error) const;
  // post_response, detached; usage counts held at the 32-bit maximum.
  boost::asio::awaitable<void> fire_post_response(std::string session_id, std::string response_text,
                                                  std::uint64_t tool_calls_count, llm::TokenUsage usage,
                                                  std::uint64_t duration_ms) const;

  // Hands a finished run of a session to memory extraction: in the background
  // when the run has an event channel, before returning otherwise. Never fails.
  boost::asio::awaitable<void> schedule_turn_memory_extraction(
      std::shared_ptr<const ExecutionLoopState> state, std::string request, std::string answer,
      std::string session_id, std::optional<events::AgentEventSender> event_tx,
      async::CancellationToken cancel_token) const;
};

}  // namespace nyx::agent
