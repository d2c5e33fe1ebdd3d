/*
 * Turns a resolved configuration into a live AgentSession. build_agent_session first awaits
 * build_agent_session_parts, which resolves the workspace path, gathers the capabilities on a
 * blocking thread and then builds the runtime around their tool executor. agent_session_parts
 * combines these results, with session_agent_config merging the agent's base settings and the
 * session's options. assemble_agent_session finally creates the session object and refreshes its
 * delegation tools. The order matters, as later steps read what earlier ones stored.
 */
#include "core/agent_api/session_builder.hpp"

#include <utility>

#include "async/runtime.hpp"
#include "core/agent_api/safe_canonicalize.hpp"
#include "core/agent_api/session_close.hpp"
#include "core/agent_api/workflow_facade.hpp"
#include "core/delegation/registration.hpp"
#include "core/hooks/hook_engine.hpp"
#include "core/runs/in_memory_run_store.hpp"
#include "core/tools/tool_executor.hpp"
#include "core/workspace/services.hpp"

namespace nyx::agent_api {
namespace {
// Applies when the session's options give no threshold; it then replaces the value in the agent's
// base configuration too.
constexpr float kDefaultAutoCompactThreshold = 0.80f;
}

// Starts from a copy of the agent's base configuration. Fields assigned under an if keep the base
// value when the option is unset; the others are overwritten in every case, even with an empty
// value. Keep that difference in mind when adding a field.
agent::AgentConfig session_agent_config(const Agent& agent, const ResolvedSessionConfig& resolved,
                                        const SessionCapabilities& capabilities,
                                        std::shared_ptr<permissions::ConfirmationProvider> confirmation,
                                        std::shared_ptr<const workspace::WorkspacePathResolver> paths) {
  const SessionOptions& options = resolved.options;
  const ResolvedSessionLimits& limits = resolved.limits;
  agent::AgentConfig c = agent.base_config();
  if (options.prompt_slots) c.prompt_slots = *options.prompt_slots;
  c.tools = capabilities.tool_definitions;
  c.context_providers = capabilities.context_providers;
  c.skill_registry = capabilities.skill_registry;
  c.agent_registry = capabilities.agent_registry;
  c.queue_config = resolved.queue_config;
  // The policy is copied into an object of its own, so later changes to the options do not reach
  // it. Without one the field becomes null, which also drops a policy set in the base
  // configuration.
  c.permission_policy =
      options.permission_policy
          ? std::make_shared<const permissions::PermissionPolicy>(*options.permission_policy)
          : nullptr;
  c.confirmation_policy = options.confirmation_policy;
  c.security_provider = options.security_provider;
  // The resolver may be null, as the caller passes nullptr when the tool context has no workspace
  // services.
  c.permission_checker = permissions::resolving_paths(options.permission_checker, std::move(paths));
  c.confirmation_manager = std::move(confirmation);
  c.trajectory_recorder = resolved.trajectory_recorder.value_or(rl_trajectory::RlTrajectoryRecorder{});
  c.memory = resolved.memory;
  if (options.host_env) c.host_env = options.host_env;
  c.tool_timeout_ms = limits.tool_timeout_ms;
  c.llm_api_timeout_ms = limits.llm_api_timeout_ms;
  c.max_execution_time_ms = limits.max_execution_time_ms;
  c.max_tool_rounds = limits.max_tool_rounds;
  c.max_parallel_tasks = limits.max_parallel_tasks;
  c.max_context_tokens = limits.max_context_tokens;
  c.max_parse_retries = limits.max_parse_retries;
  c.circuit_breaker_threshold = limits.circuit_breaker_threshold;
  c.duplicate_tool_call_threshold = limits.duplicate_tool_call_threshold;
  c.auto_compact_threshold = options.auto_compact_threshold.value_or(kDefaultAutoCompactThreshold);
  // These tests ask whether a value was given, not whether it is true: continuation_enabled
  // holding false still enters its branch and switches the base setting off.
  if (options.max_continuation_turns) c.max_continuation_turns = *options.max_continuation_turns;
  if (options.continuation_enabled) c.continuation_enabled = *options.continuation_enabled;
  if (options.enforce_active_skill_tool_restrictions) {
    c.enforce_active_skill_tool_restrictions = *options.enforce_active_skill_tool_restrictions;
  }
  c.goal_tracking = options.goal_tracking;
  c.auto_compact = options.auto_compact;
  c.planning_mode = options.planning_mode;
  // Worked out from the agent's config() together with the options, not from the base_config()
  // copy edited above.
  c.auto_delegation = effective_auto_delegation(agent.config(), options);
  return c;
}

namespace {

// Never fails.
AgentSession::Parts agent_session_parts(const Agent& agent, const std::filesystem::path& workspace,
                                        ResolvedSessionConfig resolved, SessionCapabilities capabilities,
                                        SessionRuntimeParts runtime) {
  AgentSession::Parts s;
  // Refers into runtime.tool_context, which is moved into s further down, so it must not be read
  // after that move.
  const auto& services = runtime.tool_context.workspace_services;
  s.agent_config = session_agent_config(agent, resolved, capabilities, runtime.confirmation_provider,
                                        services ? services->path_resolver : nullptr);
  // The executor is dereferenced unchecked here, so the capabilities must always bring one.
  const auto& registry = capabilities.tool_executor->registry();
  // Has to follow the assignment of s.agent_config, which it is given along with the executor.
  tools::builtin::register_skill(registry, resolved.llm_client, capabilities.skill_registry,
                                 capabilities.tool_executor, s.agent_config);

  // Managers from the session's own sources are kept apart from the inherited ones, which go into
  // a separate field below.
  for (const auto& source : resolved.mcp_sources) s.mcp_managers.push_back(source.manager);
  s.inherited_mcp_managers = resolved.mcp_managers;

  s.session_id = resolved.session_id;
  s.workspace = workspace.string();
  s.model_name = resolved.model_name;
  s.tenant_id = resolved.options.tenant_id;
  s.principal = resolved.options.principal;
  s.agent_template_id = resolved.options.agent_template_id;
  s.correlation_id = resolved.options.correlation_id;
  s.auto_save = resolved.options.auto_save;
  s.llm_client = resolved.llm_client;
  s.tool_executor = capabilities.tool_executor;
  s.tool_context = std::move(runtime.tool_context);
  s.trace_sink = capabilities.trace_sink;
  s.agent_registry = capabilities.agent_registry;
  s.task_tracker = capabilities.task_tracker;
  // Taken from the merged configuration, so the delegation width follows the same
  // max_parallel_tasks limit as the agent.
  s.delegation_width = tools::task::ParallelWidth::of(s.agent_config.max_parallel_tasks);
  // The engine is new for each session, while the executor on the next line is whatever the
  // options supplied and may be null.
  s.hook_engine = std::make_shared<hooks::HookEngine>();
  s.hook_executor = resolved.options.hook_executor;
  s.mcp_manager = resolved.session_mcp;
  s.agent_memory = resolved.memory;
  s.session_store = resolved.session_store;
  s.lane_queue = runtime.lane_queue;

  const auto& retention = resolved.limits.retention;
  s.run_store = runs::InMemoryRunStore::with_retention_limits(
      retention.max_runs_retained, retention.max_events_per_run, retention.max_event_bytes_per_run);

  // Filled from s, so this block has to come after the assignments above. A field replaced on s
  // later would leave the close handle with the old value.
  SessionCloseParts parts;
  parts.session_id = s.session_id;
  // This token, the run token and the current run id are not assigned in this function; they come
  // from what AgentSession::Parts sets up by itself.
  parts.cancel_token = s.cancel_token;
  parts.run_cancel_token = s.run_cancel_token;
  parts.current_run_id = s.current_run_id;
  parts.run_store = s.run_store;
  parts.task_tracker = s.task_tracker;
  parts.confirmation_provider = runtime.confirmation_provider;
  parts.hook_executor = s.hook_executor;
  parts.lane_queue = s.lane_queue;
  parts.mcp_manager = s.mcp_manager;
  parts.tool_executor = s.tool_executor;
  parts.skill_registry = capabilities.skill_registry;
  parts.memory = s.agent_memory;
  s.close_handle = std::make_shared<SessionCloseHandle>(std::move(parts));
  return s;
}

}  // namespace

// The refresh takes a finished session, so it cannot be done while only the parts exist. Code that
// builds a session from parts should go through here, or that step is missed.
std::shared_ptr<AgentSession> assemble_agent_session(AgentSession::Parts parts) {
  auto session = std::make_shared<AgentSession>(std::move(parts));
  refresh_task_delegation_tools(*session);
  return session;
}

// The parameters are taken by value so that the coroutine frame owns them across its suspensions.
async::Awaitable<AgentSession::Parts> build_agent_session_parts(ResolvedSessionConfig resolved,
                                                                std::shared_ptr<const Agent> agent,
                                                                std::filesystem::path workspace) {
  // Resolved before the job captures it, so the capability scan and the finished session use the
  // same path.
  workspace = safe_canonicalize(workspace);
  // Directory scans and file reads: off the runtime's workers. The job owns
  // what it reads, since an abandoned await lets it run on.
  auto shared = std::make_shared<ResolvedSessionConfig>(std::move(resolved));
  auto capabilities = co_await async::spawn_blocking(
      [agent, workspace, shared] { return build_resolved_capabilities(agent, workspace, *shared); });
  // Needs the tool executor from the capabilities, so the two awaits cannot run side by side.
  auto runtime = co_await build_session_runtime(agent, *shared, capabilities.tool_executor);
  // The blocking job has returned by now and the runtime is built, so nothing else here still
  // reads *shared when it is moved from.
  co_return agent_session_parts(*agent, workspace, std::move(*shared), std::move(capabilities),
                                std::move(runtime));
}

async::Awaitable<std::shared_ptr<AgentSession>> build_agent_session(ResolvedSessionConfig resolved,
                                                                    std::shared_ptr<const Agent> agent,
                                                                    std::filesystem::path workspace) {
  // Assembly runs only after the parts are complete; an exception while gathering them leaves no
  // half-built session behind.
  co_return assemble_agent_session(
      co_await build_agent_session_parts(std::move(resolved), std::move(agent), std::move(workspace)));
}

}  // namespace nyx::agent_api
