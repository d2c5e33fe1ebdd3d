/*
 * Keeps, for each server, a list of the tools that were registered and what each one displaced, so
 * that a removal can unwind them. Installing builds the list from the executor's answers; removing
 * consumes it, and either restores through the executor or relinks the records that other servers
 * still hold.
 */
#include "core/agent_api/session_mcp_tool_ownership.hpp"

#include "core/tools/tool.hpp"
#include "core/tools/tool_executor.hpp"

namespace nyx::agent_api {

std::size_t SessionMcpToolOwnership::install(const std::string& server, tools::ToolExecutor& executor,
                                             const std::vector<std::shared_ptr<tools::Tool>>& server_tools) {
  std::vector<OwnedMcpTool> owned;
  for (const auto& tool : server_tools) {
    std::string name = tool->name();
    auto registration = executor.register_dynamic_tool_with_shadow(tool);
    if (registration.rejected) continue;
    owned.push_back({std::move(name), tool, std::move(registration.replaced)});
  }
  const std::size_t count = owned.size();
  servers_.insert_or_assign(server, std::move(owned));
  return count;
}

bool SessionMcpToolOwnership::remove(const std::string& server, tools::ToolExecutor& executor) {
  auto entry = servers_.find(server);
  if (entry == servers_.end()) return false;
  // Taken out of the map before the loop, so the relinking below touches only other servers'
  // records.
  std::vector<OwnedMcpTool> owned = std::move(entry->second);
  servers_.erase(entry);
  // Last first, because one list may hold a name twice: if t2 shadowed t1, undoing t2 puts t1
  // back, and only then can t1 be undone in turn.
  for (auto it = owned.rbegin(); it != owned.rend(); ++it) {
    if (executor.restore_dynamic_tool_if_same(it->name, it->tool, it->shadowed)) continue;
    // A later tool took the name over this one; whoever shadowed this one
    // now restores what this one had shadowed, never a tool that is gone.
    for (auto& [other, other_owned] : servers_) {
      for (auto& o : other_owned) {
        if (o.shadowed == it->tool) o.shadowed = it->shadowed;
      }
    }
  }
  return true;
}

std::vector<std::string> SessionMcpToolOwnership::server_names() const {
  std::vector<std::string> names;
  for (const auto& [name, owned] : servers_) names.push_back(name);
  return names;
}

}  // namespace nyx::agent_api
