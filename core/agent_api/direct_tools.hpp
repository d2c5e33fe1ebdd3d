#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "base/json/value.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/security/security_provider.hpp"
#include "core/tools/tool_context.hpp"
#include "core/tools/tool_invocation.hpp"
#include "core/tools/tool_result.hpp"

namespace nyx::tools {
class ToolExecutor;
}

namespace nyx::agent_api {

struct AgentSession;

// What one host-initiated tool call needs of its session, taken when the
// call starts: the call then runs like a tool call of the loop (argument
// validation, safety gate, budget, queued or timed execution), trusted as
// the host's, outside any run and without the session's admission.
struct DirectToolRuntime {
  std::shared_ptr<tools::ToolExecutor> tool_executor;
  tools::ToolContext tool_context;
  agent::AgentLoop agent_loop;
  std::string session_id;
  async::CancellationToken cancel_token;
  std::shared_ptr<std::atomic<bool>> closed;
  std::shared_ptr<security::SecurityProvider> security_provider;

  // Locks nothing and never fails.
  static DirectToolRuntime from_session(const AgentSession& session);

  // Throws CodeError SessionClosed once the session is closed.
  void ensure_open() const;
  // The call under "host-{tool}-{uuid}" with a child of the session's token,
  // so closing the session cancels it. When awaited it first checks that the
  // session is open (throwing SessionClosed without calling the tool).
  // Failures of the tool, its arguments or the gate are in the result, which
  // has no attachments. The returned call does not need the runtime.
  async::Awaitable<tools::ToolResult> call(std::string tool_name, json::Value arguments) const;
  // The call as the host makes it: id "host-{tool}-{uuid}", origin HostDirect.
  static tools::ToolInvocation host_invocation(std::string tool_name, json::Value arguments);
};

// The result without its attachments.
tools::ToolResult project_tool_result(tools::ToolResult result);

// The paths of a glob tool's output: one a line, a closing "\r" dropped,
// empty lines left out, nothing else trimmed.
std::vector<std::string> parse_glob_output(std::string_view text);

}  // namespace nyx::agent_api
