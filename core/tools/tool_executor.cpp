/*
 * Builds a registry with its tools for one workspace and wraps the runs made through the executor
 * in path checking, logging and metadata. Both create overloads end in build, which fills the
 * registry before the executor exists. A call passes from execute_with_context to the execute_impl
 * coroutine, which checks the path, logs, awaits the registry and adds the changed path to the
 * result. The steps between are static or free functions without state, so calls share just the
 * registry.
 */
#include "core/tools/tool_executor.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/json/writer.hpp"
#include "base/log.hpp"
#include "core/tools/builtin/registration.hpp"
#include "core/tools/program/program_catalog.hpp"
#include "core/workspace/services.hpp"

namespace nyx::tools {
namespace {

// The tests select captured events by this exact target, so the two strings must change together.
constexpr std::string_view kExecutorLogTarget = "nyx_code_core::tools";
constexpr std::size_t kDefaultMaxArtifacts = 256;
constexpr std::size_t kDefaultMaxArtifactBytes = 16'777'216;

// The argument whose path must stay inside the workspace, by tool name.
const char* boundary_argument(std::string_view name) {
  // A null return means that the tool has no argument to check. The key depends on the tool: for
  // ls, path is looked up and a file_path argument is ignored.
  if (name == "ls" || name == "grep" || name == "glob" || name == "code_symbols" ||
      name == "code_navigation" || name == "code_diagnostics") {
    return "path";
  }
  if (name == "read" || name == "edit" || name == "write" || name == "patch") return "file_path";
  return nullptr;
}

// Gives the names alone, so the INFO line shows what was passed without the values:
// {"path":".","pattern":"x"} becomes ["path", "pattern"]. A non-object gives [].
std::string argument_keys(const json::Value& arguments) {
  std::string out = "[";
  if (arguments.is_object()) {
    // A Value's object keys are already in ascending byte order.
    bool first = true;
    for (const auto& [key, value] : arguments.items()) {
      if (!first) out += ", ";
      json::append_string(out, key);
      first = false;
    }
  }
  out += ']';
  return out;
}

}  // namespace

void log_tool_invocation(std::string_view name, const json::Value& arguments) {
  NYX_LOG(Info, kExecutorLogTarget,
          fmt::format("Executing tool: {} (arg_keys={}, {} bytes)", name, argument_keys(arguments),
                      json::to_string(arguments).size()));
  NYX_LOG(Trace, kExecutorLogTarget, fmt::format("Tool {} full args: {}", name, json::to_string(arguments)));
}

std::shared_ptr<ToolExecutor> ToolExecutor::create(const std::string& workspace) {
  return create(workspace, workspace::WorkspaceServices::local(workspace));
}

std::shared_ptr<ToolExecutor> ToolExecutor::create(
    const std::string& workspace, std::shared_ptr<const workspace::WorkspaceServices> services) {
  return build(workspace, std::nullopt, kDefaultMaxArtifacts, kDefaultMaxArtifactBytes, std::move(services));
}

std::shared_ptr<ToolExecutor> ToolExecutor::build(
    const std::string& workspace, std::optional<CommandEnv> command_env, std::size_t max_artifacts,
    std::size_t max_bytes, std::shared_ptr<const workspace::WorkspaceServices> services) {
  // services is copied here, not moved, because register_builtins dereferences it below; it must
  // not be null.
  auto registry = ToolRegistry::with_artifact_limits_and_workspace_services(workspace, max_artifacts,
                                                                            max_bytes, services);
  std::shared_ptr<const CommandEnv> env;
  if (command_env) {
    // Registry and executor hold the same immutable object. With no environment given, env stays
    // null and the setter is not called.
    env = std::make_shared<const CommandEnv>(std::move(*command_env));
    registry->set_command_env(env);
  }
  // The order shows in the registration log, which a test compares: the tools chosen from the
  // services first, then batch, then program.
  builtin::register_builtins(*registry, *services);
  builtin::register_batch(registry);
  // The program tool takes the catalog of built-in programs and releases it at once.
  builtin::register_program_with_catalog(registry, std::make_shared<const program::ProgramCatalog>(
                                                       program::ProgramCatalog::with_builtin_programs()));
  // The constructor is private, so std::make_shared could not reach it.
  return std::shared_ptr<ToolExecutor>(new ToolExecutor(workspace, std::move(registry), std::move(env)));
}

void ToolExecutor::check_workspace_boundary(std::string_view name, const json::Value& arguments,
                                            const ToolContext& context) {
  const char* key = boundary_argument(name);
  if (key == nullptr || !arguments.is_object()) return;
  const auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return;
  const auto& path = it->get_ref<const std::string&>();
  const auto fail = [&](std::string_view reason) {
    return Error(
        fmt::format("Workspace boundary check failed for tool '{}' path '{}': {}", name, path, reason));
  };
  // Without a resolver nothing can vouch for the path: refuse it.
  if (!context.workspace_services || !context.workspace_services->path_resolver) {
    throw fail("the workspace has no path resolver");
  }
  // Only the throw matters: the normalized path is dropped and the tool later gets the argument as
  // written. A std::exception becomes an Error naming the tool and path.
  try {
    (void)context.workspace_services->path_resolver->normalize(path);
  } catch (const std::exception& e) {
    throw fail(e.what());
  }
}

void ToolExecutor::attach_diff_metadata(std::string_view name, const json::Value& arguments,
                                        ToolResult& result) {
  if (name != "edit" && name != "write" && name != "patch") return;
  if (!arguments.is_object()) return;
  const auto it = arguments.find("file_path");
  if (it == arguments.end() || !it->is_string()) return;
  // Comes after the checks above, so a missing or non-text path creates no empty object. JSON null
  // counts as absent metadata.
  if (!result.metadata || result.metadata->is_null()) result.metadata = json::Value::object();
  // Metadata of another shape is the tool's own; it is left as it is.
  if (!result.metadata->is_object()) return;
  (*result.metadata)["file_path"] = *it;
}

boost::asio::awaitable<ToolResult> ToolExecutor::execute_with_context(std::string name, json::Value arguments,
                                                                      ToolContext context) const {
  // Not a coroutine itself: it hands over a copy of the registry handle, so the running call does
  // not depend on this executor staying alive.
  return execute_impl(registry_, std::move(name), std::move(arguments), std::move(context));
}

boost::asio::awaitable<ToolResult> ToolExecutor::execute_impl(std::shared_ptr<ToolRegistry> registry,
                                                              std::string name, json::Value arguments,
                                                              ToolContext context) {
  // The body of an awaitable starts when it is awaited, so a refusal surfaces there and not at the
  // call that made it.
  check_workspace_boundary(name, arguments, context);
  log_tool_invocation(name, arguments);
  // Only the path outlives the call: the arguments (a whole file's content
  // for write) go to the tool.
  json::Value changed_path = json::Value::object();
  if (const auto it = arguments.find("file_path"); arguments.is_object() && it != arguments.end()) {
    changed_path["file_path"] = *it;
  }
  std::optional<ToolResult> result;
  try {
    // name is passed without a move because the log lines and the metadata step still need it.
    auto run = registry->execute_with_context(name, std::move(arguments), std::move(context));
    result = co_await std::move(run);
  } catch (const std::exception& e) {
    NYX_LOG(Error, kExecutorLogTarget, fmt::format("Tool {} failed: {}", name, e.what()));
    // Rethrown, so result is set whenever the code below runs.
    throw;
  }
  attach_diff_metadata(name, changed_path, *result);
  NYX_LOG(Info, kExecutorLogTarget,
          fmt::format("Tool {} completed with exit_code={}", name, result->exit_code));
  co_return std::move(*result);
}

}  // namespace nyx::tools
