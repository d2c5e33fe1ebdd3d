/*
 * Keeps the name-to-tool map and the shared settings that calls start from, with a separate
 * reader-writer lock for each group of state. The registering methods read the name from the tool
 * first, then lock the map, then the builtin names where those are needed; taking the two locks in
 * the opposite order could deadlock. Readers get copies or shared owners, so what they hold
 * outlives a later replacement. Registration does not clear the validator cache:
 * validate_arguments notices a changed schema by itself.
 */
#include "core/tools/tool_registry.hpp"

#include <fmt/format.h>

#include <mutex>

#include "base/log.hpp"
#include "core/tools/offered_tool_name.hpp"
#include "core/trace/in_memory_trace_sink.hpp"

namespace nyx::tools {
namespace {

// The registry tests compare this target exactly, so changing it breaks them as well as log
// filters set on it.
constexpr std::string_view kLogTarget = "nyx_code_core::tools::registry";

void warn_shadowing(const std::string& name) {
  NYX_LOG(Warn, kLogTarget, fmt::format("Rejected registration of tool '{}': cannot shadow builtin", name));
}

}  // namespace

ToolRegistry::ToolRegistry(ToolContext shared_context, ArtifactStore store)
    : shared_context_(std::move(shared_context)),
      artifact_store_(std::move(store)),
      trace_sink_(std::make_shared<trace::InMemoryTraceSink>()) {}

// With null services the context is created for the workspace and its services are then set to
// null, so the registry runs without them.
std::shared_ptr<ToolRegistry> ToolRegistry::with_artifact_limits_and_workspace_services(
    const std::filesystem::path& workspace, std::size_t max_artifacts, std::size_t max_bytes,
    std::shared_ptr<const workspace::WorkspaceServices> services) {
  // Given services are used as they are: none are opened only to be replaced.
  ToolContext context = services ? ToolContext::create(workspace, std::move(services))
                                 : ToolContext::create(workspace).with_workspace_services(nullptr);
  // The constructor is private, which std::make_shared cannot reach, hence the plain new.
  return std::shared_ptr<ToolRegistry>(
      new ToolRegistry(std::move(context), ArtifactStore::with_limits(max_artifacts, max_bytes)));
}

// Takes both locks exclusively, so no other thread can find the tool in the map before its name is
// protected. A dynamic tool already under the name is replaced without a warning.
void ToolRegistry::register_builtin(std::shared_ptr<Tool> tool) {
  std::string name = tool->name();
  // Locals are destroyed in reverse order, so a pointer declared ahead of the locks releases the
  // old tool only after both are unlocked, and its destructor may use the registry.
  std::shared_ptr<Tool> released;  // dropped after the locks
  std::unique_lock tools_lock(tools_mu_);
  std::unique_lock builtin_lock(builtin_mu_);
  NYX_LOG(Debug, kLogTarget, fmt::format("Registering builtin tool: {}", name));
  // A new name gets a null slot here, so the exchange below then yields null and nothing is
  // released.
  auto& slot = tools_[name];
  released = std::exchange(slot, std::move(tool));
  builtin_names_.insert(std::move(name));
}

void ToolRegistry::register_tool(std::shared_ptr<Tool> tool) {
  std::string name = tool->name();
  std::shared_ptr<Tool> released;
  std::unique_lock tools_lock(tools_mu_);
  std::shared_lock builtin_lock(builtin_mu_);
  if (builtin_names_.contains(name)) {
    warn_shadowing(name);
    released = std::move(tool);
    return;
  }
  NYX_LOG(Debug, kLogTarget, fmt::format("Registering tool: {}", name));
  released = std::exchange(tools_[std::move(name)], std::move(tool));
}

// Does not consult the builtin names: a builtin in the map is refused like any other present name,
// with false and no log line. The check and the insertion share one exclusive lock, so two callers
// cannot both succeed with the same name.
bool ToolRegistry::register_if_absent(std::shared_ptr<Tool> tool) {
  std::string name = tool->name();
  std::unique_lock tools_lock(tools_mu_);
  if (tools_.contains(name)) return false;
  NYX_LOG(Debug, kLogTarget, fmt::format("Registering previously absent dynamic tool: {}", name));
  tools_.emplace(std::move(name), std::move(tool));
  return true;
}

// The replaced tool goes to the caller instead of being dropped, and is null for a new name. It
// can later be given to restore_if_same as `previous`, with the tool registered here as
// `installed`.
ShadowRegistration ToolRegistry::register_with_shadow(std::shared_ptr<Tool> tool) {
  std::string name = tool->name();
  std::unique_lock tools_lock(tools_mu_);
  std::shared_lock builtin_lock(builtin_mu_);
  if (builtin_names_.contains(name)) {
    warn_shadowing(name);
    return {true, nullptr};
  }
  NYX_LOG(Debug, kLogTarget, fmt::format("Registering owned dynamic tool: {}", name));
  return {false, std::exchange(tools_[std::move(name)], std::move(tool))};
}

bool ToolRegistry::unregister(std::string_view name) {
  std::shared_ptr<Tool> released;
  std::unique_lock tools_lock(tools_mu_);
  std::shared_lock builtin_lock(builtin_mu_);
  if (builtin_names_.contains(name)) {
    NYX_LOG(
        Warn, kLogTarget,
        fmt::format(
            "Rejected unregister of tool '{}': builtin tools cannot be removed through dynamic unregister",
            name));
    return false;
  }
  // Logged before the lookup, so a name that is not registered leaves this line too and then
  // returns false.
  NYX_LOG(Debug, kLogTarget, fmt::format("Unregistering tool: {}", name));
  auto it = tools_.find(name);
  if (it == tools_.end()) return false;
  released = std::move(it->second);
  tools_.erase(it);
  return true;
}

bool ToolRegistry::restore_if_same(std::string_view name, const std::shared_ptr<Tool>& installed,
                                   std::shared_ptr<Tool> previous) {
  std::shared_ptr<Tool> released;  // dropped after the lock
  std::unique_lock tools_lock(tools_mu_);
  auto it = tools_.find(name);
  // Compares pointers, not names. If B replaced A and C has since replaced B, restoring A for B
  // finds C, returns false and drops A.
  if (it == tools_.end() || it->second != installed) {
    released = std::move(previous);
    return false;
  }
  if (previous) {
    released = std::exchange(it->second, std::move(previous));
  } else {
    released = std::move(it->second);
    tools_.erase(it);
  }
  return true;
}

// The caller becomes a co-owner, so a tool unregistered while in use stays alive until the last
// holder lets go.
std::shared_ptr<Tool> ToolRegistry::get(std::string_view name) const {
  std::shared_lock lock(tools_mu_);
  auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : it->second;
}

bool ToolRegistry::contains(std::string_view name) const {
  std::shared_lock lock(tools_mu_);
  return tools_.contains(name);
}

std::vector<std::string> ToolRegistry::list() const {
  std::shared_lock lock(tools_mu_);
  std::vector<std::string> names;
  names.reserve(tools_.size());
  for (const auto& [name, tool] : tools_) names.push_back(name);
  return names;
}

// Calls definition() on the tools under the shared map lock, so an implementation must not
// register or unregister tools from there.
std::vector<llm::ToolDefinition> ToolRegistry::definitions() const {
  std::vector<llm::ToolDefinition> out;
  {
    std::shared_lock lock(tools_mu_);
    out.reserve(tools_.size());
    for (const auto& [name, tool] : tools_) {
      // Stays registered for direct calls; one bad name would fail every model request.
      auto definition = tool->definition();
      if (offer_tool_name_to_model(definition.name)) out.push_back(std::move(definition));
    }
  }
  // A tool may define itself under another name than it registered with.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

ToolContext ToolRegistry::context() const {
  std::shared_lock lock(context_mu_);
  return shared_context_;
}

// Edits a copy and then moves it in, so a copy that throws leaves the template as it was.
void ToolRegistry::set_sandbox(std::shared_ptr<BashSandbox> sandbox) {
  std::unique_lock lock(context_mu_);
  ToolContext next = shared_context_;
  next.sandbox = std::move(sandbox);
  shared_context_ = std::move(next);
}

void ToolRegistry::set_command_env(std::shared_ptr<const CommandEnv> env) {
  std::unique_lock lock(context_mu_);
  ToolContext next = shared_context_;
  next.command_env = std::move(env);
  shared_context_ = std::move(next);
}

void ToolRegistry::set_search_config(config::SearchConfig config) {
  std::unique_lock lock(context_mu_);
  shared_context_ = ToolContext(shared_context_).with_search_config(std::move(config));
}

std::shared_ptr<trace::TraceSink> ToolRegistry::trace_sink() const {
  std::shared_lock lock(sink_mu_);
  return trace_sink_;
}

void ToolRegistry::set_trace_sink(std::shared_ptr<trace::TraceSink> sink) {
  std::unique_lock lock(sink_mu_);
  // The old sink ends up in the parameter, which outlives the lock, so its release happens after
  // unlocking.
  trace_sink_.swap(sink);
}

}  // namespace nyx::tools
