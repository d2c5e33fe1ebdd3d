/*
 * Carries a tool call from its arrival to a ToolResult. invoke starts a coroutine that holds its
 * own reference to the shared scope, and invoke_never_failing wraps run_road so that exceptions
 * become failed results, apart from an aborted operation, which is thrown on. run_road checks
 * recursion and arguments, lets gate_and_execute consult the gate and the user and run the tool,
 * then passes refused and executed calls alike through finish and the closing event. The scope is
 * const, so calls running at once share it without altering it; what belongs to one call lives in
 * its coroutine frames.
 */
#include "core/agent/scoped_tool_invoker.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "async/select.hpp"
#include "base/log.hpp"
#include "core/agent/budgeted_execution.hpp"
#include "core/events/run_event_send.hpp"
#include "core/safety_gate/tool_safety_gate.hpp"
#include "core/tool_confirmation/tool_confirmation_runtime.hpp"
#include "core/tools/tool_executor.hpp"

namespace nyx::agent {
namespace {

// Sets exit_code and is_error together, so a caller may test either. error_kind stays unset, which
// sets these refusals apart from invalid arguments and failed executions, whose results come from
// NormalizedToolResult's own factories.
NormalizedToolResult refusal(std::string text) {
  NormalizedToolResult r;
  r.output = std::move(text);
  r.exit_code = 1;
  r.is_error = true;
  return r;
}

NormalizedToolResult cancelled_by_caller(const std::string& tool_name) {
  return refusal(fmt::format("Tool '{}' cancelled by caller", tool_name));
}

// The loop is kept alive by the task that fires its hook.
async::Awaitable<std::optional<hooks::HookResult>> fire_pre_tool_use_on(
    std::shared_ptr<const AgentLoop> loop, std::string session_id, std::string tool_name,
    json::Value arguments, std::vector<std::string> recent_tools) {
  auto fire = loop->fire_pre_tool_use(std::move(session_id), std::move(tool_name), std::move(arguments),
                                      std::move(recent_tools));
  co_return co_await std::move(fire);
}

// Outright answers of the gate are logged at the same level with the same fields. A decision that
// asks for confirmation writes neither line.
void log_gate(bool allowed, const tools::ToolInvocation& invocation, const std::string& gate_reason) {
  if (allowed) {
    NYX_LOG(Info, kToolInvokerLogTarget, "Tool approved by invocation gateway",
            {"tool_name", invocation.tool_name}, {"gate_reason", gate_reason},
            {"origin", invocation.origin.text()});
  } else {
    NYX_LOG(Info, kToolInvokerLogTarget, "Tool denied by invocation gateway",
            {"tool_name", invocation.tool_name}, {"gate_reason", gate_reason},
            {"origin", invocation.origin.text()});
  }
}

// Only the gate reads the recent calls: the copy headed for it takes them
// rather than duplicating them.
tools::ToolInvocation copy_for_gate(tools::ToolInvocation& invocation) {
  // The exchange leaves the source with an empty list, so the recent calls can be handed on only
  // once: run_road passes them to gate_and_execute, which passes them to the gate.
  std::vector<std::string> recent = std::exchange(invocation.recent_tool_signatures, {});
  tools::ToolInvocation copy = invocation;
  copy.recent_tool_signatures = std::move(recent);
  return copy;
}

// What the gate consults, from the loop of this scope.
safety_gate::ToolGateServices gate_services(const std::shared_ptr<const ToolInvokerScope>& scope) {
  const AgentLoop& loop = *scope->loop;
  safety_gate::ToolGateServices services;
  // Without a PreToolUse hook the function stays empty and the gate has nothing to fire. The
  // lambda captures the shared pointer, not the reference above, because it can run after this
  // function has returned.
  if (loop.has_hooks_for(hooks::HookEventType::PreToolUse)) {
    services.fire_pre_tool_use = [loop = scope->loop, session_id = scope->session_id](
                                     std::string tool_name, json::Value arguments,
                                     std::vector<std::string> recent_tools) {
      return fire_pre_tool_use_on(loop, session_id, std::move(tool_name), std::move(arguments),
                                  std::move(recent_tools));
    };
  }
  if (loop.tool_executor) services.tool_registry = loop.tool_executor->registry();
  // A null checker is passed on as it is; for a model's call the gate then wants a confirmation.
  services.permission_checker = loop.config.permission_checker;
  services.confirmation_provider = loop.config.confirmation_manager;
  services.skill_registry = loop.config.skill_registry;
  services.enforce_active_skill_tool_restrictions = loop.config.enforce_active_skill_tool_restrictions;
  return services;
}

// Steps 4 to 6: the gate, the user's confirmation and the budgeted run.
async::Awaitable<NormalizedToolResult> gate_and_execute(std::shared_ptr<const ToolInvokerScope> scope,
                                                        tools::ToolInvocation invocation,
                                                        tools::ToolContext call_context) {
  const AgentLoop& loop = *scope->loop;
  async::CancellationToken token = call_context.cancellation;
  std::optional<safety_gate::ToolGateDecision> decision;
  // A token cancelled beforehand skips the gate altogether, so no hook fires for the call.
  if (!token.is_cancelled()) {
    auto gate = safety_gate::decide_tool_gate(gate_services(scope), copy_for_gate(invocation),
                                              call_context.host_direct);
    // The token is index 0 and the gate index 1. When both are ready the biased select takes the
    // token, so decision is set only if the gate answered before the call was cancelled.
    auto raced = async::select_biased(token, std::move(gate));
    auto r = co_await std::move(raced);
    if (r.index() == 1) decision = std::move(std::get<1>(r));
  }
  if (!decision) co_return cancelled_by_caller(invocation.tool_name);  // nothing was asked yet

  if (auto* deny = std::get_if<safety_gate::GateDeny>(&*decision)) {
    log_gate(false, invocation, deny->gate_reason);
    // The event copies the message before the refusal below moves it out, so listeners and the
    // caller get the same text. In the other order the event would carry a moved-from string.
    auto emit =
        events::send_run_event(scope->event_tx,
                               events::AgentEvent(events::PermissionDenied{
                                   invocation.id, invocation.tool_name, invocation.arguments, deny->message}),
                               token);
    co_await std::move(emit);
    co_return refusal(std::move(deny->message));
  }
  if (auto* allow = std::get_if<safety_gate::GateAllow>(&*decision)) {
    log_gate(true, invocation, allow->gate_reason);
  } else {
    // Should the decision hold yet another alternative, std::get throws and invoke_never_failing
    // turns that into a failed result, so an unhandled case does not run the tool.
    const auto confirm = std::get<safety_gate::GateRequireConfirmation>(*decision);
    auto provider = loop.config.confirmation_manager;
    if (!provider) {
      co_return refusal(
          fmt::format("Tool '{}' requires confirmation but no HITL confirmation manager is configured.",
                      invocation.tool_name));
    }
    std::optional<tool_confirmation::ConfirmationOutcome> outcome;
    async::CancellationToken wait_token = token;
    // The token may have been cancelled since the gate answered, and then no request is placed.
    // outcome stays empty in that case, as it does when the token wins the wait, and both leave
    // through the withdrawal below.
    if (!wait_token.is_cancelled()) {
      auto wait = tool_confirmation::resolve_tool_confirmation(
          provider, scope->event_tx, invocation.id, invocation.tool_name, invocation.arguments,
          confirm.timeout_ms, confirm.timeout_action, loop.config.clock);
      auto raced = async::select_biased(wait_token, std::move(wait));
      auto r = co_await std::move(raced);
      if (r.index() == 1) outcome = std::move(std::get<1>(r));
    }
    if (!outcome) {
      // The wait has ended, its receiver with it. Only this call's own
      // request is taken back: the provider is shared with the session's
      // other calls and child runs, which still wait for their answers.
      (void)co_await provider->withdraw(invocation.id);
      co_return cancelled_by_caller(invocation.tool_name);
    }
    if (!outcome->approved) co_return refusal(std::move(outcome->rejection));
  }

  // Reached only by a call the gate allowed or the user approved. Nothing here needs the
  // invocation or the context afterwards, so both are moved.
  auto run = execute_budgeted(scope, std::move(invocation), std::move(call_context));
  co_return co_await std::move(run);
}

async::Awaitable<tools::ToolResult> run_road(std::shared_ptr<const ToolInvokerScope> scope,
                                             tools::ToolInvocation invocation, tools::ToolContext context) {
  const AgentLoop& loop = *scope->loop;
  // Taken before the guard, so the start handed to finish also covers validation and the wait for
  // the user.
  const auto started = loop.config.clock->now();
  async::CancellationToken token = context.cancellation;

  std::optional<NormalizedToolResult> refused;  // by the recursion guard or validation
  tools::ToolContext call_context;
  // The names already running above this call decide: with batch on the stack, another batch
  // throws and the exception's message becomes the refusal. call_context is then still
  // default-built, which is why its barrier is not read for a refused call.
  try {
    call_context = context.enter_tool_invocation(invocation.tool_name);
  } catch (const tools::ToolRecursionError& e) {
    refused = refusal(e.what());
  }
  // A call the model chose never runs with the host's trust, nor do the calls
  // made under it.
  if (std::holds_alternative<tools::ToolInvocationOrigin::Agent>(invocation.origin.value)) {
    // Has to follow enter_tool_invocation, whose result replaces the whole context and would undo
    // an earlier change.
    call_context.host_direct = false;
  }
  // The first refusal stands, so arguments are not checked after a recursion error. A returned
  // message means they are invalid. An unregistered name gets no message here and fails later, on
  // execution.
  if (!refused && loop.tool_executor) {
    if (auto message =
            loop.tool_executor->registry()->validate_arguments(invocation.tool_name, invocation.arguments)) {
      refused = NormalizedToolResult::invalid_arguments(invocation.tool_name, std::move(*message));
    }
  }

  NormalizedToolResult result;
  std::optional<tools::AgentEventBarrier> barrier;  // flushed only after a call that was not refused
  // Copied now because call_context is moved into gate_and_execute before the flush.
  if (!refused) barrier = call_context.agent_event_barrier;
  if (refused) {
    result = std::move(*refused);
  } else if (!loop.tool_executor) {
    result = refusal(fmt::format("Unknown tool: {}", invocation.tool_name));
  } else {
    // The road gets a copy because finish and emit_nested_tool_end still need the invocation
    // afterwards.
    auto road = gate_and_execute(scope, copy_for_gate(invocation), std::move(call_context));
    result = co_await std::move(road);
  }

  auto finished = finish(scope, invocation, started, std::move(result), token);
  tools::ToolResult out = co_await std::move(finished);
  // Flushing after the closing event would let the tool's forwarded events arrive once the call
  // had already been reported as ended.
  if (barrier) {
    auto flush = barrier->flush();
    co_await std::move(flush);
  }
  auto end = emit_nested_tool_end(scope, std::move(invocation), out, token);
  co_await std::move(end);
  co_return out;
}

async::Awaitable<tools::ToolResult> invoke_never_failing(std::shared_ptr<const ToolInvokerScope> scope,
                                                         tools::ToolInvocation invocation,
                                                         tools::ToolContext context) {
  // Saved before the invocation is moved away, since a failed result must still name its tool.
  std::string tool_name = invocation.tool_name;
  std::exception_ptr failure;
  try {
    auto road = run_road(std::move(scope), std::move(invocation), std::move(context));
    co_return co_await std::move(road);
  } catch (...) {
    failure = std::current_exception();
  }
  // The caller abandoned the call: there is nobody to answer.
  if (async::is_operation_aborted(failure)) std::rethrow_exception(failure);
  NormalizedToolResult failed =
      NormalizedToolResult::from_execution(ToolExecutionError::from_exception(failure));
  tools::ToolResult out;
  out.name = std::move(tool_name);
  out.output = std::move(failed.output);
  out.error_kind = std::move(failed.error_kind);
  out.exit_code = 1;
  co_return out;
}

}  // namespace

// A missing session id becomes an empty string, so users of the scope have no optional to unwrap.
ScopedToolInvoker::ScopedToolInvoker(std::shared_ptr<const AgentLoop> loop,
                                     std::optional<std::string> session_id,
                                     std::optional<events::AgentEventSender> event_tx)
    : scope_(std::make_shared<const ToolInvokerScope>(
          ToolInvokerScope{std::move(loop), std::move(session_id).value_or(""), std::move(event_tx)})) {}

// Not a coroutine itself: it copies scope_ into one, so the returned awaitable does not depend on
// the invoker staying alive.
boost::asio::awaitable<tools::ToolResult> ScopedToolInvoker::invoke(tools::ToolInvocation invocation,
                                                                    tools::ToolContext context) const {
  return invoke_never_failing(scope_, std::move(invocation), std::move(context));
}

// No executor gives an empty list; no permission checker leaves the registry's names unfiltered.
std::vector<std::string> ScopedToolInvoker::available_tools() const {
  const AgentLoop& loop = *scope_->loop;
  if (!loop.tool_executor) return {};
  std::vector<std::string> names = loop.tool_executor->registry()->list();
  if (const auto& checker = loop.config.permission_checker) {
    std::erase_if(names, [&](const std::string& name) { return !checker->expose_to_model(name); });
  }
  return names;
}

// Empty both when the loop has no executor and when the name is not registered. Otherwise the tool
// answers for these particular arguments.
std::optional<tools::ToolCapabilities> ScopedToolInvoker::capabilities(std::string_view tool_name,
                                                                       const json::Value& arguments) const {
  const AgentLoop& loop = *scope_->loop;
  if (!loop.tool_executor) return std::nullopt;
  auto tool = loop.tool_executor->registry()->get(tool_name);
  if (!tool) return std::nullopt;
  return tool->capabilities(arguments);
}

// dynamic_cast gives null for a null pointer as well as for another kind of invoker, so a context
// without an invoker and one with a foreign invoker both yield no loop.
std::shared_ptr<const AgentLoop> calling_loop(const tools::ToolContext& context) {
  const auto* invoker = dynamic_cast<const ScopedToolInvoker*>(context.tool_invoker.get());
  return invoker ? invoker->loop() : nullptr;
}

}  // namespace nyx::agent
