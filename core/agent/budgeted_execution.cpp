/*
 * Carries one tool call from the budget check to its reported result. execute_budgeted asks the
 * guard, announces the start, runs the tool and yields a NormalizedToolResult; finish turns that
 * into the caller's ToolResult, and emit_nested_tool_end reports such a result for nested calls.
 * All of them share the ToolInvokerScope, whose shared_ptr keeps the loop, its settings and the
 * event channel alive while a coroutine is suspended. The last two are plain functions that read
 * their reference arguments at once, so the returned awaitable does not depend on them.
 */
#include "core/agent/budgeted_execution.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include "core/agent/queued_or_direct_execution.hpp"
#include "core/agent/streaming_tool_context.hpp"
#include "core/events/run_event_send.hpp"
#include "core/telemetry/record_tool_result_metadata.hpp"

namespace nyx::agent {
namespace {

async::Awaitable<budget::BudgetDecision> check_before_tool(std::shared_ptr<const ToolInvokerScope> scope,
                                                           std::string tool_name) {
  // A reference into the loop's config. It stays valid across the await because scope is held by
  // value in this coroutine's frame.
  const auto& guard = scope->loop->config.budget_guard;
  // With no guard a default decision goes back, and execute_budgeted acts only on Soft and Deny.
  if (!guard) co_return budget::BudgetDecision{};
  co_return co_await guard->check_before_tool(scope->session_id, std::move(tool_name));
}

async::Awaitable<void> emit_budget_event(std::optional<events::AgentEventSender> event_tx,
                                         std::string resource, std::optional<std::string> message,
                                         std::string kind, double consumed, double limit,
                                         async::CancellationToken cancel) {
  events::BudgetThresholdHit hit{std::move(resource), std::move(kind), consumed, limit, std::move(message)};
  auto send =
      events::send_run_event(std::move(event_tx), events::AgentEvent(std::move(hit)), std::move(cancel));
  co_await std::move(send);
}

// Lets finish, which is not a coroutine, hand back an awaitable when there is no hook to wait for.
// nothing_to_send does the same for emit_nested_tool_end.
async::Awaitable<tools::ToolResult> ready(tools::ToolResult out) { co_return out; }
async::Awaitable<void> nothing_to_send() { co_return; }

// `scope` keeps the loop whose hook is started.
async::Awaitable<tools::ToolResult> after_hook(std::shared_ptr<const ToolInvokerScope> scope,
                                               async::Awaitable<void> hook, tools::ToolResult out) {
  co_await std::move(hook);
  co_return out;
}

}  // namespace

async::Awaitable<NormalizedToolResult> execute_budgeted(std::shared_ptr<const ToolInvokerScope> scope,
                                                        tools::ToolInvocation invocation,
                                                        tools::ToolContext call_context) {
  // Copied now because call_context is moved from further down, while the token is still needed
  // for the events, the model client and the end of the stream.
  async::CancellationToken token = call_context.cancellation;
  {
    auto check = check_before_tool(scope, invocation.tool_name);
    budget::BudgetDecision decision = co_await std::move(check);
    // A soft hit only reports its figures; the call then goes on as if allowed.
    if (auto* soft = std::get_if<budget::BudgetDecision::Soft>(&decision.value)) {
      auto emit = emit_budget_event(scope->event_tx, soft->resource, soft->message, "soft", soft->consumed,
                                    soft->limit, token);
      co_await std::move(emit);
    } else if (auto* deny = std::get_if<budget::BudgetDecision::Deny>(&decision.value)) {
      // The denial's reason fills the event's message, and both figures are sent as 0.
      auto emit = emit_budget_event(scope->event_tx, deny->resource, deny->reason, "hard", 0, 0, token);
      co_await std::move(emit);
      // Returned before the start event is sent and before the tool is reached, so a refused call
      // has a "hard" event but no ToolExecutionStart from here. It is a failed result, not an
      // exception.
      NormalizedToolResult refused;
      refused.output = fmt::format("Budget exhausted on '{}': {}", deny->resource, deny->reason);
      refused.exit_code = 1;
      refused.is_error = true;
      co_return refused;
    }
  }
  {
    // Awaited before the tool runs so that the start is sent ahead of the call's streamed output.
    // The event gets copies, because the id, name and arguments are used again below.
    auto start = events::send_run_event(scope->event_tx,
                                        events::AgentEvent(events::ToolExecutionStart{
                                            invocation.id, invocation.tool_name, invocation.arguments}),
                                        token);
    co_await std::move(start);
  }

  const AgentLoop& loop = *scope->loop;
  tools::ToolContext with_client = std::move(call_context);
  if (loop.llm_client) {
    std::optional<std::string> session;
    // An empty session id is passed on as no session at all, not as a session with an empty name.
    if (!scope->session_id.empty()) session = scope->session_id;
    with_client.llm_client = loop.scoped_llm_client_for_parts(session, scope->event_tx, token);
  }
  // The stream forwarding is given the executor this coroutine itself runs on.
  const async::Executor strand = co_await boost::asio::this_coro::executor;
  ToolStreamForwarding streaming = streaming_tool_context(strand, std::move(with_client), scope->event_tx,
                                                          invocation.id, invocation.tool_name);
  auto run = execute_tool_queued_or_direct_inner(
      scope->loop, invocation.tool_name, std::move(invocation.arguments), std::move(streaming.context));
  ToolOutcome outcome = co_await std::move(run);
  // Must come after the run and before the return, so that the stream is finished by the time the
  // caller has the result.
  co_await streaming.finish(token);
  co_return NormalizedToolResult::from_execution(std::move(outcome));
}

// Not a coroutine: what it reads of `invocation` is read, or copied for the
// hook, before it returns.
async::Awaitable<tools::ToolResult> finish(std::shared_ptr<const ToolInvokerScope> scope,
                                           const tools::ToolInvocation& invocation,
                                           async::Clock::TimePoint started, NormalizedToolResult result,
                                           const async::CancellationToken& call_token) {
  // Runs for every result handed to finish, whether or not a hook follows, and sees the arguments
  // as they were given.
  telemetry::record_tool_result_metadata(invocation.tool_name, invocation.arguments, result.exit_code);
  tools::ToolResult out;
  out.name = invocation.tool_name;
  out.output = std::move(result.output);
  out.attachments = std::move(result.images);
  out.error_kind = std::move(result.error_kind);
  out.metadata = std::move(result.metadata);
  out.exit_code = result.exit_code;
  const AgentLoop& loop = *scope->loop;
  // Only the output text is sanitised; metadata and attachments pass through unchanged. It has to
  // happen before the hook is built, so that the hook and the caller see the same text.
  if (loop.config.security_provider) out.output = loop.config.security_provider->sanitize_output(out.output);

  // Taken before the hook is fired, so the hook adds nothing to the duration. The cast drops
  // fractions: 1.9 ms is reported as 1.
  const auto elapsed = loop.config.clock->now() - started;
  const auto duration_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  // A cancelled call still gets its full result, only without the hook.
  if (call_token.is_cancelled() || !loop.has_hooks_for(hooks::HookEventType::PostToolUse)) {
    return ready(std::move(out));
  }
  // Starts the hook and returns; its outcome never reaches the call.
  auto hook = loop.fire_post_tool_use(scope->session_id, out.name, invocation.arguments, out.output,
                                      out.exit_code == 0, duration_ms);
  // out can be moved only now, since the hook call above reads its name, output and exit code.
  // Moving scope into the coroutine keeps the loop alive until the hook has been started.
  return after_hook(std::move(scope), std::move(hook), std::move(out));
}

// Not a coroutine either: the event is built from `result` before it returns.
async::Awaitable<void> emit_nested_tool_end(const std::shared_ptr<const ToolInvokerScope>& scope,
                                            tools::ToolInvocation invocation, const tools::ToolResult& result,
                                            async::CancellationToken call_token) {
  if (!std::holds_alternative<tools::ToolInvocationOrigin::Nested>(invocation.origin.value) ||
      !scope->event_tx) {
    return nothing_to_send();
  }
  // invocation is this function's own copy and can be emptied into the event. result belongs to
  // the caller, so its fields are copied.
  events::ToolEnd end{std::move(invocation.id),
                      std::move(invocation.tool_name),
                      std::move(invocation.arguments),
                      result.output,
                      result.exit_code,
                      result.metadata,
                      result.error_kind};
  return events::send_run_event(scope->event_tx, events::AgentEvent(std::move(end)), std::move(call_token));
}

}  // namespace nyx::agent
