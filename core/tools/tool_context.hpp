#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/broadcast.hpp"
#include "async/cancellation_token.hpp"
#include "async/mpsc.hpp"
#include "base/error.hpp"
#include "core/config/search.hpp"
#include "core/events/agent_event.hpp"
#include "core/tools/agent_event_barrier.hpp"
#include "core/tools/tool_stream_event.hpp"

namespace nyx::workspace {
class WorkspaceServices;
}
namespace nyx::llm {
class LlmClient;
}

namespace nyx::tools {

class ToolInvoker;
// Runs the bash tool's commands in a sandbox (bash_sandbox.hpp).
class BashSandbox;

using CommandEnv = std::map<std::string, std::string>;

// A nested call of "batch" inside "batch" or "program" inside "program".
class ToolRecursionError : public Error {
 public:
  using Error::Error;
};

// Everything a tool receives besides its arguments. A value: copying it
// copies the workspace path, session id, stack and flags, and shares every
// handle (one cancellation token for all copies, senders on the same
// channels, the same services, invoker, sandbox and settings).
struct ToolContext {
  std::filesystem::path workspace;
  std::vector<std::string> invocation_stack;  // tools entered through an invoker, outermost first
  std::optional<std::string> session_id;
  std::shared_ptr<const workspace::WorkspaceServices> workspace_services;
  async::CancellationToken cancellation;
  std::optional<async::mpsc::Sender<ToolStreamEvent>> stream_tx;
  std::optional<async::broadcast::Sender<events::AgentEvent>> agent_event_tx;
  std::optional<AgentEventBarrier> agent_event_barrier;
  std::shared_ptr<const config::SearchConfig> search_config;
  std::shared_ptr<BashSandbox> sandbox;  // when set, bash runs its commands there
  std::shared_ptr<const CommandEnv> command_env;
  std::shared_ptr<ToolInvoker> tool_invoker;
  // A model client that tools calling the model prefer to their own.
  std::shared_ptr<llm::LlmClient> llm_client;
  bool host_direct = false;       // the host made the call; nested calls under it are trusted
  bool queue_dispatched = false;  // already running as a command of the session's queue

  // The canonical workspace path (the path as given when that fails), local
  // workspace services rooted at the given path, a fresh token.
  static ToolContext create(const std::filesystem::path& workspace);
  // The same over services already open on that workspace (null: open local ones).
  static ToolContext create(const std::filesystem::path& workspace,
                            std::shared_ptr<const workspace::WorkspaceServices> services);

  ToolContext with_session_id(std::string id) &&;
  ToolContext with_cancellation(async::CancellationToken token) &&;
  ToolContext with_tool_invoker(std::shared_ptr<ToolInvoker> invoker) &&;
  ToolContext with_search_config(config::SearchConfig config) &&;
  // Also drops a barrier the context held: it belonged to the old channel.
  ToolContext with_agent_event_tx(async::broadcast::Sender<events::AgentEvent> tx) &&;
  ToolContext with_workspace_services(std::shared_ptr<const workspace::WorkspaceServices> services) &&;
  // For work whose tool calls a model chooses (generated programs, child
  // agents, the model's own calls): the host's trust does not carry over.
  ToolContext without_host_trust() &&;

  // A copy with `name` pushed on the stack. Throws ToolRecursionError
  // "recursive {name} calls are not allowed" when `name` is exactly "batch"
  // or "program" and already on the stack.
  ToolContext enter_tool_invocation(std::string_view name) const;
};

}  // namespace nyx::tools
