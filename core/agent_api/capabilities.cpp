/*
 * Gathers what one session can use: tools, skills, delegated agents, context, trace sink and task
 * tracker. The tool executor comes first because its registry receives the later tools, and the
 * list of definitions is taken last so that it includes them. The workspace is opened once as a
 * confined root, which skill loading and the project instructions share. A skill directory or
 * instructions file that cannot be read is logged and skipped, so it does not stop the session
 * from opening.
 */
#include "core/agent_api/capabilities.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/fs/read_file.hpp"
#include "base/log.hpp"
#include "common/tools/confined_root.hpp"
#include "core/agent_api/agent_bootstrap.hpp"
#include "core/context/context_item.hpp"
#include "core/context/skill_catalog_context_provider.hpp"
#include "core/context/static_context_provider.hpp"
#include "core/delegation/registration.hpp"
#include "core/mcp/tool_wrapper.hpp"
#include "core/skills/skill_registry.hpp"
#include "core/subagent/agent_registry.hpp"
#include "core/subagent/loader/agent_dir_loader.hpp"
#include "core/subagent_task_tracker/in_memory_subagent_task_tracker.hpp"
#include "core/tools/builtin/registration.hpp"
#include "core/tools/tool_executor.hpp"
#include "core/workspace/services.hpp"

namespace nyx::agent_api {
namespace {

constexpr std::string_view kCapabilitiesLogTarget = "nyx_code_core::agent_api::capabilities";
// This default and the next apply only when the options carry no retention limits.
constexpr std::size_t kDefaultTraceEvents = 8192;
constexpr std::size_t kDefaultTerminalTasks = 512;
constexpr float kInstructionsScore = 0.95f;
// The file comes with the repository; a larger one is not instructions.
constexpr std::size_t kMaxAgentsMdBytes = 1 << 20;

// The workspace opened by descriptor, when it is a directory that can be opened.
std::optional<common::tools::ConfinedRoot> confined_workspace(const std::filesystem::path& workspace) {
  try {
    return common::tools::ConfinedRoot(workspace);
  } catch (const std::exception&) {
    // A workspace that cannot be opened is not an error here: the caller passes a null root on.
    return std::nullopt;
  }
}

// Works on a fork of the agent's registry, or a new one if it has none, so that the session's
// skills are not registered in the shared one. Skills are added in layers: the agent's, those of
// the options' registry, the named directories, then the session's plain directories.
std::shared_ptr<skills::SkillRegistry> build_effective_skill_registry(
    const Agent& agent, const SessionOptions& options, const common::tools::ConfinedRoot* workspace) {
  const auto& base = agent.base_config().skill_registry;
  auto registry = base ? base->fork() : std::make_shared<skills::SkillRegistry>();
  if (options.skill_registry) {
    for (auto& skill : options.skill_registry->all()) registry->register_unchecked(std::move(skill));
  }
  const auto load = [&](const std::vector<std::filesystem::path>& dirs, bool named, std::string_view failed) {
    for (const auto& dir : dirs) {
      // The try sits inside the loop, so one bad directory costs only itself and the following
      // ones are still loaded.
      try {
        if (named) {
          load_named_skill_dir(*registry, dir, workspace);
        } else {
          registry->load_from_dir(dir, workspace);
        }
      } catch (const std::exception& e) {
        NYX_LOG(Warn, kCapabilitiesLogTarget, failed, {"dir", dir.string()},
                {"error", std::string(e.what())});
      }
    }
  };
  load(options.registry_skill_dirs, true,
       "Failed to load skills from directory \u2014 continuing without them");
  load(options.skill_dirs, false, "Failed to load session skill dir - skipping");
  return registry;
}

// Counts the places where a word starts, that is, a non-space byte after a space or at the
// beginning. Only ASCII whitespace separates: the space and the codes 9 to 13. For " ab\tc\n" the
// count rises at a and at c, giving 2.
std::uint64_t word_count(std::string_view text) {
  std::uint64_t words = 0;
  bool in_word = false;
  for (unsigned char c : text) {
    const bool space = c == ' ' || (c >= '\t' && c <= '\r');
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

bool blank(std::string_view text) { return word_count(text) == 0; }

// The project instructions, read beneath the workspace root so a link can
// never hand the model a file from outside it.
void push_agents_md_context(const common::tools::ConfinedRoot* workspace, const std::filesystem::path& root,
                            std::vector<std::shared_ptr<context::ContextProvider>>& providers) {
  const std::string path = (root / "AGENTS.md").string();
  // Without a confined root the instructions are left out, rather than read through the plain
  // path; that path serves only for messages and the item's source.
  if (!workspace) return;
  std::string text;
  try {
    // Opened once, beneath the root and without blocking on a FIFO; what is
    // checked is what was opened.
    fs::UniqueFd fd;
    try {
      fd = workspace->open("AGENTS.md", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } catch (const common::tools::ConfinementError& e) {
      // Having no AGENTS.md is normal, so it returns without a log line. Any other failure goes on
      // to the outer handler, which warns.
      if (e.kind() == common::tools::ConfinementError::Kind::Resolve && e.os_error() == ENOENT) return;
      throw;
    }
    struct stat st {};
    // A directory or a FIFO can be opened read-only as well, so anything but a regular file is
    // dropped here, silently.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    text = fs::read_file(fd.get(), path, kMaxAgentsMdBytes);
  } catch (const std::exception& e) {
    NYX_LOG(Warn, kCapabilitiesLogTarget, "Failed to read AGENTS.md - skipping", {"path", path},
            {"error", std::string(e.what())});
    return;
  }
  if (blank(text)) {
    NYX_LOG(Debug, kCapabilitiesLogTarget, "AGENTS.md exists but is empty - skipping", {"path", path});
    return;
  }
  NYX_LOG(Info, kCapabilitiesLogTarget, "Auto-loaded AGENTS.md from workspace root", {"path", path});
  auto item = context::ContextItem::create("agents_md", context::ContextType::Resource,
                                           fmt::format("# Project Instructions (AGENTS.md)\n\n{}", text))
                  .with_source(fmt::format("file://{}", path))
                  .with_provenance("workspace_instructions")
                  .with_priority(kInstructionsScore)
                  .with_trust(kInstructionsScore)
                  .with_freshness(1.0f);
  // The size is estimated as one token per word of the file, without the heading added above.
  // Blank text has already returned, so the floor of 1 merely keeps the count from ever being
  // zero.
  item.token_count = std::max<std::uint64_t>(word_count(text), 1);
  item.relevance = kInstructionsScore;
  providers.push_back(
      std::make_shared<context::StaticContextProvider>("agents_md", std::vector{std::move(item)}));
}

void register_mcp_tools(tools::ToolRegistry& registry, const std::vector<ResolvedMcpSource>& sources) {
  for (const auto& source : sources) {
    // create_mcp_tools takes one server at a time, so a source's flat list is grouped first. The
    // map orders servers by name and keeps each server's tools in their listed order: (b, x), (a,
    // y), (b, z) registers y for a, then x and z for b.
    std::map<std::string, std::vector<mcp::McpTool>> by_server;
    for (const auto& [server, tool] : source.tools) by_server[server].push_back(tool);
    for (auto& [server, tools] : by_server) {
      for (auto& tool : mcp::create_mcp_tools(server, std::move(tools), source.manager)) {
        registry.register_tool(std::move(tool));
      }
    }
  }
}

}  // namespace

config::AutoDelegationConfig effective_auto_delegation(const config::CodeConfig& config,
                                                       const SessionOptions& options) {
  config::AutoDelegationConfig out;
  // A delegation block in the options replaces the configured one whole, including the config's
  // separate auto_parallel. If the config says true and the block says false, the result is false.
  if (options.auto_delegation) {
    out = *options.auto_delegation;
  } else {
    out = config.auto_delegation;
    if (config.auto_parallel) out.auto_parallel = *config.auto_parallel;
  }
  // The two single switches come last, so they win over either source: with the block's
  // auto_parallel false and the option's true, the result is true.
  if (options.manual_delegation_enabled) out.allow_manual_delegation = *options.manual_delegation_enabled;
  if (options.auto_parallel) out.auto_parallel = *options.auto_parallel;
  return out;
}

SessionCapabilities build_session_capabilities(const SessionCapabilityInputs& inputs) {
  const Agent& agent = *inputs.agent;
  const ResolvedSessionConfig& resolved = *inputs.resolved;
  const SessionOptions& options = resolved.options;
  const std::string workspace_text = inputs.workspace.string();

  const auto artifacts = options.artifact_store_limits.value_or(ArtifactStoreLimits{});
  std::optional<std::size_t> trace_bound = kDefaultTraceEvents;
  std::optional<std::size_t> task_bound = kDefaultTerminalTasks;
  // Given limits replace both defaults together. With 100 trace events and an empty task limit,
  // the sink is bounded at 100 and the tracker is built without a bound, not with 512.
  if (options.retention_limits) {
    trace_bound = options.retention_limits->max_trace_events;
    task_bound = options.retention_limits->max_terminal_subagent_tasks;
  }

  std::shared_ptr<const workspace::WorkspaceServices> services = options.workspace_backend;
  if (!services) services = workspace::WorkspaceServices::local(inputs.workspace);

  SessionCapabilities out;
  out.tool_executor = tools::ToolExecutor::build(workspace_text, std::nullopt, artifacts.max_artifacts,
                                                 artifacts.max_bytes, services);
  const auto& registry = out.tool_executor->registry();

  out.trace_sink =
      trace_bound ? trace::InMemoryTraceSink::with_max_events(*trace_bound) : trace::InMemoryTraceSink();
  registry->set_trace_sink(std::make_shared<trace::InMemoryTraceSink>(out.trace_sink));
  if (agent.config().search) registry->set_search_config(*agent.config().search);

  out.task_tracker = task_bound
                         ? std::make_shared<subagent_task_tracker::InMemorySubagentTaskTracker>(*task_bound)
                         : std::make_shared<subagent_task_tracker::InMemorySubagentTaskTracker>();
  std::vector<std::shared_ptr<mcp::McpManager>> managers;
  for (const auto& source : inputs.mcp_sources) managers.push_back(source.manager);

  const auto confined = confined_workspace(inputs.workspace);
  // Points into the local optional above, so it is valid only during this call and must not be
  // stored in the result.
  const common::tools::ConfinedRoot* workspace_root = confined ? &*confined : nullptr;
  out.skill_registry = build_effective_skill_registry(agent, options, workspace_root);

  out.agent_registry = std::make_shared<subagent::AgentRegistry>();
  subagent::loader::AgentDirectories dirs;
  dirs.config_dirs = agent.config().agent_dirs;
  dirs.home = subagent::loader::home_directory();
  dirs.workspace = inputs.workspace;
  dirs.option_dirs = options.agent_dirs;
  subagent::loader::register_agent_directories(*out.agent_registry, dirs);
  // Each spec is copied by the loop, because converting it consumes it and the options are const.
  for (auto spec : options.worker_agents) {
    out.agent_registry->register_agent(std::move(spec).into_agent_definition());
  }

  // Uses the merged setting, so an option can override the config. When it is off, the task tools
  // are not registered at all. The agent registry passed here is the one filled just above.
  if (effective_auto_delegation(agent.config(), options).allow_manual_delegation) {
    // The parent context is filled in once the session is assembled.
    tools::builtin::register_task_with_mcp_managers(registry, inputs.llm_client, out.agent_registry,
                                                    workspace_text, managers, nullptr, out.task_tracker);
  }
  tools::builtin::register_generate_object(registry, inputs.llm_client);
  register_mcp_tools(*registry, inputs.mcp_sources);

  // The instructions go before the skill catalog; when there are none, the catalog is the only
  // provider.
  push_agents_md_context(workspace_root, inputs.workspace, out.context_providers);
  out.context_providers.push_back(std::make_shared<context::SkillCatalogContextProvider>(out.skill_registry));
  // Any tool registered after this point would be missing from the list, though each run's loop
  // reads the definitions from the executor again.
  out.tool_definitions = registry->definitions();
  return out;
}

SessionCapabilities build_resolved_capabilities(const std::shared_ptr<const Agent>& agent,
                                                const std::filesystem::path& workspace,
                                                const ResolvedSessionConfig& resolved) {
  // The fields are filled by position, so reordering SessionCapabilityInputs means changing this
  // line too.
  return build_session_capabilities({resolved.mcp_sources, agent, workspace, resolved.llm_client, &resolved});
}

}  // namespace nyx::agent_api
