/*
 * Builds the context handed to a tool and derives changed versions of it. `create` settles the
 * workspace path and services, and the `with_` builders then consume a temporary context and
 * return it with one part replaced. `enter_tool_invocation` instead copies, so the caller's
 * context stays usable for further calls.
 */
#include "core/tools/tool_context.hpp"

#include <algorithm>
#include <system_error>

#include "core/workspace/services.hpp"

namespace nyx::tools {

ToolContext ToolContext::create(const std::filesystem::path& workspace) { return create(workspace, nullptr); }

ToolContext ToolContext::create(const std::filesystem::path& workspace,
                                std::shared_ptr<const workspace::WorkspaceServices> services) {
  ToolContext c;
  std::error_code ec;
  // The `error_code` overload reports a missing path without throwing; the result is then
  // unusable, hence the fallback to the given path.
  auto canonical = std::filesystem::canonical(workspace, ec);
  c.workspace = ec ? workspace : std::move(canonical);
  c.workspace_services = services ? std::move(services) : workspace::WorkspaceServices::local(workspace);
  return c;
}

ToolContext ToolContext::with_session_id(std::string id) && {
  session_id = std::move(id);
  return std::move(*this);
}

ToolContext ToolContext::with_cancellation(async::CancellationToken token) && {
  cancellation = std::move(token);
  return std::move(*this);
}

ToolContext ToolContext::with_tool_invoker(std::shared_ptr<ToolInvoker> invoker) && {
  tool_invoker = std::move(invoker);
  return std::move(*this);
}

ToolContext ToolContext::with_search_config(config::SearchConfig config) && {
  // Held behind a shared constant pointer, so later copies of the context share one configuration.
  search_config = std::make_shared<const config::SearchConfig>(std::move(config));
  return std::move(*this);
}

ToolContext ToolContext::with_agent_event_tx(async::broadcast::Sender<events::AgentEvent> tx) && {
  agent_event_tx = std::move(tx);
  agent_event_barrier.reset();
  return std::move(*this);
}

ToolContext ToolContext::with_workspace_services(
    std::shared_ptr<const workspace::WorkspaceServices> services) && {
  workspace_services = std::move(services);
  return std::move(*this);
}

ToolContext ToolContext::without_host_trust() && {
  host_direct = false;
  return std::move(*this);
}

ToolContext ToolContext::enter_tool_invocation(std::string_view name) const {
  // The whole stack is searched, not just its top: with "program", "batch" on it, entering
  // "program" throws, while "batch" under "program" alone is allowed.
  if ((name == "batch" || name == "program") &&
      std::find(invocation_stack.begin(), invocation_stack.end(), name) != invocation_stack.end()) {
    throw ToolRecursionError("recursive " + std::string(name) + " calls are not allowed");
  }
  // The push lands on the copy only, so sibling calls made from one context do not see each
  // other's names.
  ToolContext entered = *this;
  entered.invocation_stack.emplace_back(name);
  return entered;
}

}  // namespace nyx::tools
