#pragma once

#include <memory>

#include "core/tools/tool_invoker.hpp"
#include "core/tools/tool_registry.hpp"

namespace nyx::tools {

// Nested calls straight into a registry, with only the recursion guard of
// the context: no validation, safety gate, budget or queue. Tools use it
// when their context carries no invoker of the loop's.
class RegistryToolInvoker final : public ToolInvoker {
 public:
  explicit RegistryToolInvoker(std::shared_ptr<ToolRegistry> registry) : registry_(std::move(registry)) {}

  // A refused recursion gives its message, an exception from the tool
  // "Tool execution error: {}", both with exit code 1.
  boost::asio::awaitable<ToolResult> invoke(ToolInvocation invocation, ToolContext context) const override;
  std::vector<std::string> available_tools() const override { return registry_->list(); }
  std::optional<ToolCapabilities> capabilities(std::string_view tool_name,
                                               const json::Value& arguments) const override;

 private:
  static boost::asio::awaitable<ToolResult> invoke_impl(std::shared_ptr<ToolRegistry> registry,
                                                        ToolInvocation invocation, ToolContext context);

  std::shared_ptr<ToolRegistry> registry_;
};

std::shared_ptr<ToolInvoker> registry_tool_invoker(std::shared_ptr<ToolRegistry> registry);

}  // namespace nyx::tools
