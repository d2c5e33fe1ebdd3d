#pragma once

#include <memory>

#include "async/cancellation_token.hpp"
#include "async/clock.hpp"
#include "async/task.hpp"
#include "core/agent/normalized_tool_result.hpp"
#include "core/agent/tool_invoker_scope.hpp"
#include "core/tools/tool_context.hpp"
#include "core/tools/tool_invocation.hpp"
#include "core/tools/tool_result.hpp"

namespace nyx::agent {

// An allowed call: the budget check (soft hits reported, a deny refuses with
// "Budget exhausted on '{}': {}" after a "hard" event), tool_execution_start,
// the call's own model client and output stream, then queued or direct
// execution. Failures of the machinery come back as failed results.
async::Awaitable<NormalizedToolResult> execute_budgeted(std::shared_ptr<const ToolInvokerScope> scope,
                                                        tools::ToolInvocation invocation,
                                                        tools::ToolContext call_context);

// The caller's ToolResult for any result of the road: telemetry, the tool
// name, sanitised output and, unless `call_token` has fired, the detached
// post_tool_use hook with the whole milliseconds since `started`.
// `invocation` is read before this returns; the hook alone gets a copy of it.
async::Awaitable<tools::ToolResult> finish(std::shared_ptr<const ToolInvokerScope> scope,
                                           const tools::ToolInvocation& invocation,
                                           async::Clock::TimePoint started, NormalizedToolResult result,
                                           const async::CancellationToken& call_token);

// tool_end for a call of origin Nested (no tool turn reports those); nothing
// for other origins or without an event channel. A send still waiting when
// `call_token` fires is dropped. `result` is read before this returns, and
// only for an event that is sent.
async::Awaitable<void> emit_nested_tool_end(const std::shared_ptr<const ToolInvokerScope>& scope,
                                            tools::ToolInvocation invocation, const tools::ToolResult& result,
                                            async::CancellationToken call_token);

}  // namespace nyx::agent
