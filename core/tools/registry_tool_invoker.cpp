/*
 * Runs a nested tool call directly on a registry and turns failures into ordinary results with
 * exit code 1. The context's recursion guard comes first, then the registry's execution; aborted
 * operations alone pass through as exceptions.
 */
#include "core/tools/registry_tool_invoker.hpp"

#include "async/select.hpp"

namespace nyx::tools {
namespace {

ToolResult failed_result(std::string name, std::string message) {
  ToolResult r;
  r.name = std::move(name);
  r.output = std::move(message);
  r.exit_code = 1;
  return r;
}

}  // namespace

boost::asio::awaitable<ToolResult> RegistryToolInvoker::invoke(ToolInvocation invocation,
                                                               ToolContext context) const {
  // An Asio awaitable starts only when awaited, so the static coroutine gets its own share of the
  // registry and does not depend on this invoker still being alive.
  return invoke_impl(registry_, std::move(invocation), std::move(context));
}

boost::asio::awaitable<ToolResult> RegistryToolInvoker::invoke_impl(std::shared_ptr<ToolRegistry> registry,
                                                                    ToolInvocation invocation,
                                                                    ToolContext context) {
  // Optional because the context is made inside the try block but used after it.
  std::optional<ToolContext> entered;
  try {
    entered.emplace(context.enter_tool_invocation(invocation.tool_name));
  } catch (const ToolRecursionError& e) {
    co_return failed_result(std::move(invocation.tool_name), e.what());
  }
  std::string failure;
  try {
    auto run = registry->execute_with_context(invocation.tool_name, std::move(invocation.arguments),
                                              std::move(*entered));
    // Awaited inside the try block, so what the tool throws while running is caught here too.
    co_return co_await std::move(run);
  } catch (const std::exception& e) {
    // A cancelled call ends here, as its waiter asked; it is no tool failure.
    if (async::is_operation_aborted(std::current_exception())) throw;
    failure = std::string("Tool execution error: ") + e.what();
  }
  co_return failed_result(std::move(invocation.tool_name), std::move(failure));
}

std::optional<ToolCapabilities> RegistryToolInvoker::capabilities(std::string_view tool_name,
                                                                  const json::Value& arguments) const {
  // An unknown name gives no capabilities, which differs from a known tool with default ones.
  auto tool = registry_->get(tool_name);
  if (!tool) return std::nullopt;
  return tool->capabilities(arguments);
}

std::shared_ptr<ToolInvoker> registry_tool_invoker(std::shared_ptr<ToolRegistry> registry) {
  return std::make_shared<RegistryToolInvoker>(std::move(registry));
}

}  // namespace nyx::tools
