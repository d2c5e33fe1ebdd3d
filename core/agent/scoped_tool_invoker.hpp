#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent/agent_loop.hpp"
#include "core/agent/tool_invoker_scope.hpp"
#include "core/events/agent_event_sender.hpp"
#include "core/tools/tool_invoker.hpp"

namespace nyx::agent {

// The loop's road for every tool call of a session (the model's, the host's
// and the nested calls of running tools): the recursion guard, argument
// validation, the safety gate with the user's confirmation (each raced with
// the call's token, the token first), the budget, queued or direct
// execution, sanitising, post_tool_use, the flush of the tool's forwarded
// events and, for nested calls, their tool_end. Keeps no per-call state, so
// one invoker serves many calls at once; never fails: every refusal is a
// result with exit code 1.
class ScopedToolInvoker final : public tools::ToolInvoker {
 public:
  ScopedToolInvoker(std::shared_ptr<const AgentLoop> loop, std::optional<std::string> session_id,
                    std::optional<events::AgentEventSender> event_tx);

  boost::asio::awaitable<tools::ToolResult> invoke(tools::ToolInvocation invocation,
                                                   tools::ToolContext context) const override;
  // The registry's names, only those the permission checker exposes.
  std::vector<std::string> available_tools() const override;
  std::optional<tools::ToolCapabilities> capabilities(std::string_view tool_name,
                                                      const json::Value& arguments) const override;
  // The loop whose calls this invoker runs.
  const std::shared_ptr<const AgentLoop>& loop() const { return scope_->loop; }

 private:
  std::shared_ptr<const ToolInvokerScope> scope_;
};

// The loop of the run that made a tool call, read from the invoker its
// context carries; none when the call came through no loop.
std::shared_ptr<const AgentLoop> calling_loop(const tools::ToolContext& context);

// The log target of the gate's lines.
inline constexpr std::string_view kToolInvokerLogTarget = "nyx_code_core::agent::scoped_tool_invoker";

}  // namespace nyx::agent
