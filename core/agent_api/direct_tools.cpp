/*
 * Runs one tool call for the host with handles copied out of the session. from_session gathers
 * them, call() builds an invocation with a fresh id and lets the agent loop prepare the work, and
 * call_while_open wraps that so the closed check comes before it and the removal of attachments
 * after it.
 */
#include "core/agent_api/direct_tools.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/ids/uuid.hpp"
#include "core/agent_api/agent_loop_runtime.hpp"
#include "core/agent_api/agent_session.hpp"
#include "core/error/code_error.hpp"

namespace nyx::agent_api {
namespace {

// Takes the bare flag and id so that it serves both ensure_open and a coroutine that may outlive
// the runtime.
void throw_if_closed(const std::atomic<bool>& closed, const std::string& session_id) {
  if (closed.load(std::memory_order_acquire)) throw error::CodeError::session_closed(session_id);
}

// The flag is read once, when the call starts; a later close cancels the
// call through the session's token.
async::Awaitable<tools::ToolResult> call_while_open(std::shared_ptr<std::atomic<bool>> closed,
                                                    std::string session_id,
                                                    async::Awaitable<tools::ToolResult> call) {
  throw_if_closed(*closed, session_id);
  co_return project_tool_result(co_await std::move(call));
}

}  // namespace

DirectToolRuntime DirectToolRuntime::from_session(const AgentSession& session) {
  // The values match the fields by position, so they must keep the order of the struct.
  return DirectToolRuntime{
      session.tool_executor,
      session.tool_context,
      build_agent_loop(session),
      session.session_id,
      session.cancel_token,
      session.closed_flag(),
      session.agent_config.security_provider,
  };
}

void DirectToolRuntime::ensure_open() const { throw_if_closed(*closed, session_id); }

async::Awaitable<tools::ToolResult> DirectToolRuntime::call(std::string tool_name,
                                                            json::Value arguments) const {
  tools::ToolInvocation invocation = host_invocation(std::move(tool_name), std::move(arguments));
  // The loop copies itself into the call, so the call may outlive this
  // runtime; nothing runs before the call is awaited.
  auto pending = agent_loop.invoke_host_tool(std::move(invocation), session_id, std::nullopt,
                                             cancel_token.child_token(), tool_context);
  return call_while_open(closed, session_id, std::move(pending));
}

tools::ToolInvocation DirectToolRuntime::host_invocation(std::string tool_name, json::Value arguments) {
  tools::ToolInvocation invocation;
  // The id is formatted before tool_name is moved away below; in the other order it could lose the
  // name.
  invocation.id = fmt::format("host-{}-{}", tool_name, ids::uuid_v4());
  invocation.tool_name = std::move(tool_name);
  invocation.arguments = std::move(arguments);
  invocation.origin = tools::ToolInvocationOrigin{tools::ToolInvocationOrigin::HostDirect{}};
  return invocation;
}

tools::ToolResult project_tool_result(tools::ToolResult result) {
  result.attachments.clear();
  return result;
}

std::vector<std::string> parse_glob_output(std::string_view text) {
  std::vector<std::string> paths;
  // For example "a\r\n\nb" splits into "a\r", an empty line and "b", and gives "a" and "b".
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a further break the line above took the whole rest, so the text is emptied to end
    // the loop; npos + 1 would wrap to 0 and take the same line again.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) paths.emplace_back(line);
  }
  return paths;
}

}  // namespace nyx::agent_api
