#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.hpp"
#include "core/llm/tool.hpp"
#include "core/tools/tool_context.hpp"
#include "core/tools/tool_registry.hpp"
#include "core/tools/tool_result.hpp"

namespace nyx::tools {

// What a session, a child run or a standalone caller holds to run tools in
// one workspace: a registry with the built-in tools, batch and program, and
// the steps every execution gets around the registry's own: a workspace
// boundary check of the path argument, the invocation log lines and, for the
// file-changing tools, the changed path in the metadata. Shared by handle;
// all mutable state lives in the registry.
class ToolExecutor {
 public:
  // Local workspace services, no command environment, 256 artifacts and
  // 16,777,216 bytes.
  static std::shared_ptr<ToolExecutor> create(const std::string& workspace);
  // The same over services already opened on the workspace.
  static std::shared_ptr<ToolExecutor> create(const std::string& workspace,
                                              std::shared_ptr<const workspace::WorkspaceServices> services);
  static std::shared_ptr<ToolExecutor> build(const std::string& workspace,
                                             std::optional<CommandEnv> command_env, std::size_t max_artifacts,
                                             std::size_t max_bytes,
                                             std::shared_ptr<const workspace::WorkspaceServices> services);

  const std::string& workspace() const { return workspace_; }
  // Callers reach the registry directly for its artifact store, trace sink and context.
  const std::shared_ptr<ToolRegistry>& registry() const { return registry_; }
  const std::shared_ptr<const CommandEnv>& command_env() const { return command_env_; }

  std::vector<llm::ToolDefinition> definitions() const { return registry_->definitions(); }

  void register_dynamic_tool(std::shared_ptr<Tool> tool) { registry_->register_tool(std::move(tool)); }
  bool register_dynamic_tool_if_absent(std::shared_ptr<Tool> tool) {
    return registry_->register_if_absent(std::move(tool));
  }
  ShadowRegistration register_dynamic_tool_with_shadow(std::shared_ptr<Tool> tool) {
    return registry_->register_with_shadow(std::move(tool));
  }
  // Undoes register_dynamic_tool_with_shadow only while `installed` is still
  // the tool under `name`: puts `previous` back, or removes the name.
  bool restore_dynamic_tool_if_same(std::string_view name, const std::shared_ptr<Tool>& installed,
                                    std::shared_ptr<Tool> previous) {
    return registry_->restore_if_same(name, installed, std::move(previous));
  }

  // Throws nyx::Error "Workspace boundary check failed for tool '{}' path
  // '{}': {}" when the path argument of a path-taking tool ("path" for ls,
  // grep, glob and the code tools, "file_path" for read, edit, write and
  // patch) is refused by the context's path resolver. A missing or non-text
  // argument passes: the tool reports it.
  static void check_workspace_boundary(std::string_view name, const json::Value& arguments,
                                       const ToolContext& context);
  // For edit, write and patch: the "file_path" argument copied into the
  // result's metadata.
  static void attach_diff_metadata(std::string_view name, const json::Value& arguments, ToolResult& result);

  // The boundary check (its failure is thrown before anything is logged or
  // run), the invocation log, the registry's execution, then the completion
  // line; an error of the execution is logged and passed on.
  boost::asio::awaitable<ToolResult> execute_with_context(std::string name, json::Value arguments,
                                                          ToolContext context) const;

 private:
  ToolExecutor(std::string workspace, std::shared_ptr<ToolRegistry> registry,
               std::shared_ptr<const CommandEnv> command_env)
      : workspace_(std::move(workspace)),
        registry_(std::move(registry)),
        command_env_(std::move(command_env)) {}

  static boost::asio::awaitable<ToolResult> execute_impl(std::shared_ptr<ToolRegistry> registry,
                                                         std::string name, json::Value arguments,
                                                         ToolContext context);

  std::string workspace_;
  std::shared_ptr<ToolRegistry> registry_;
  std::shared_ptr<const CommandEnv> command_env_;
};

// The INFO line "Executing tool: {} (arg_keys=[...], {} bytes)" and the TRACE
// line with the full arguments, each built only when its level is wanted.
// The TRACE line carries whatever the arguments hold, secrets included.
void log_tool_invocation(std::string_view name, const json::Value& arguments);

}  // namespace nyx::tools
