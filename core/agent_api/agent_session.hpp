#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/cancellation_token.hpp"
#include "core/agent/agent_config.hpp"
#include "core/agent_api/active_tools.hpp"
#include "core/agent_api/run_admission.hpp"
#include "core/agent_api/run_slots.hpp"
#include "core/agent_api/session_verification.hpp"
#include "core/commands/command_registry.hpp"
#include "core/delegation/task/parallel_width.hpp"
#include "core/persistence/session_persistence.hpp"
#include "core/persistence/session_persistence_state.hpp"
#include "core/tools/tool_context.hpp"
#include "core/trace/in_memory_trace_sink.hpp"

namespace nyx::llm {
class LlmClient;
}
namespace nyx::tools {
class ToolExecutor;
}
namespace nyx::subagent {
class AgentRegistry;
}
namespace nyx::subagent_task_tracker {
class InMemorySubagentTaskTracker;
}
namespace nyx::hooks {
class HookEngine;
class HookExecutor;
}  // namespace nyx::hooks
namespace nyx::mcp {
class McpManager;
}
namespace nyx::memory {
class AgentMemory;
}
namespace nyx::store {
class SessionStore;
}
namespace nyx::queue {
class SessionLaneQueue;
}
namespace nyx::runs {
class InMemoryRunStore;
}
namespace nyx::budget {
class BudgetGuard;
}

namespace nyx::agent_api {

class SessionCloseHandle;
class LockedCommandRegistry;

// One live session: its settings, services, conversation and run
// bookkeeping. Built once (session_builder) from its Parts and held by shared
// handle. What assembly fixes is const; the handles among it point at
// objects that synchronise their own changes. What changes after assembly
// (the commands, the host's budget guard) is private: changed only through
// the operations below, which refuse a closed session. The closed flag is
// the close handle's, set only by its close. Not movable: it owns the locks
// of that state.
struct AgentSession {
  // Everything assembly fixes, under the names the session gives it.
  struct Parts {
    // Identity and settings.
    std::string session_id;
    std::string workspace;  // canonical
    std::string model_name;
    std::optional<std::string> tenant_id;
    std::optional<std::string> principal;
    std::optional<std::string> agent_template_id;
    std::optional<std::string> correlation_id;
    agent::AgentConfig agent_config;  // copied into every run's loop
    bool auto_save = false;
    std::optional<std::string> init_warning;

    // Services.
    std::shared_ptr<llm::LlmClient> llm_client;
    std::shared_ptr<tools::ToolExecutor> tool_executor;  // its registry changes live
    tools::ToolContext tool_context;                     // copied into every run
    trace::InMemoryTraceSink trace_sink;
    std::shared_ptr<subagent::AgentRegistry> agent_registry;
    std::shared_ptr<subagent_task_tracker::InMemorySubagentTaskTracker> task_tracker;
    // The one limit over every delegated child of the session: foreground,
    // background, parallel and workflow children draw from its permits.
    tools::task::ParallelWidth delegation_width;
    std::shared_ptr<hooks::HookEngine> hook_engine;
    std::shared_ptr<hooks::HookExecutor> hook_executor;  // the host's; wins over hook_engine
    std::shared_ptr<mcp::McpManager> mcp_manager;        // this session's own servers
    std::vector<std::shared_ptr<mcp::McpManager>> inherited_mcp_managers;
    std::vector<std::shared_ptr<mcp::McpManager>> mcp_managers;  // every source's, in order
    std::shared_ptr<memory::AgentMemory> agent_memory;
    std::shared_ptr<store::SessionStore> session_store;
    std::shared_ptr<queue::SessionLaneQueue> lane_queue;

    // Conversation and run state.
    std::shared_ptr<persistence::SessionHistory> history = std::make_shared<persistence::SessionHistory>();
    std::shared_ptr<VerificationReportList> verification_reports = std::make_shared<VerificationReportList>();
    std::shared_ptr<ActiveTools> active_tools = std::make_shared<ActiveTools>();
    std::shared_ptr<runs::InMemoryRunStore> run_store;
    std::shared_ptr<persistence::SharedPersistenceState> persistence_state =
        std::make_shared<persistence::SharedPersistenceState>();
    std::shared_ptr<RunAdmission> run_admission = std::make_shared<RunAdmission>();
    std::shared_ptr<RunTokenSlot> run_cancel_token = std::make_shared<RunTokenSlot>();
    std::shared_ptr<CurrentRunSlot> current_run_id = std::make_shared<CurrentRunSlot>();
    async::CancellationToken cancel_token;  // every run's token is its child
    // Required: its closed flag is the session's.
    std::shared_ptr<SessionCloseHandle> close_handle;
  };

  explicit AgentSession(Parts parts);
  AgentSession(const AgentSession&) = delete;
  AgentSession& operator=(const AgentSession&) = delete;

  const std::string session_id;
  const std::string workspace;
  const std::string model_name;
  const std::optional<std::string> tenant_id;
  const std::optional<std::string> principal;
  const std::optional<std::string> agent_template_id;
  const std::optional<std::string> correlation_id;
  const agent::AgentConfig agent_config;
  const bool auto_save;
  const std::optional<std::string> init_warning;

  const std::shared_ptr<llm::LlmClient> llm_client;
  const std::shared_ptr<tools::ToolExecutor> tool_executor;
  const tools::ToolContext tool_context;
  const trace::InMemoryTraceSink trace_sink;
  const std::shared_ptr<subagent::AgentRegistry> agent_registry;
  const std::shared_ptr<subagent_task_tracker::InMemorySubagentTaskTracker> task_tracker;
  const tools::task::ParallelWidth delegation_width;
  const std::shared_ptr<hooks::HookEngine> hook_engine;
  const std::shared_ptr<hooks::HookExecutor> hook_executor;
  const std::shared_ptr<mcp::McpManager> mcp_manager;
  const std::vector<std::shared_ptr<mcp::McpManager>> inherited_mcp_managers;
  const std::vector<std::shared_ptr<mcp::McpManager>> mcp_managers;
  const std::shared_ptr<memory::AgentMemory> agent_memory;
  const std::shared_ptr<store::SessionStore> session_store;
  const std::shared_ptr<queue::SessionLaneQueue> lane_queue;

  const std::shared_ptr<persistence::SessionHistory> history;
  const std::shared_ptr<VerificationReportList> verification_reports;
  const std::shared_ptr<ActiveTools> active_tools;
  const std::shared_ptr<runs::InMemoryRunStore> run_store;
  const std::shared_ptr<persistence::SharedPersistenceState> persistence_state;
  const std::shared_ptr<RunAdmission> run_admission;
  const std::shared_ptr<RunTokenSlot> run_cancel_token;
  const std::shared_ptr<CurrentRunSlot> current_run_id;
  const async::CancellationToken cancel_token;
  const std::shared_ptr<SessionCloseHandle> close_handle;

  // The close handle's flag.
  bool is_closed() const;
  // That flag itself, for what checks it after the session is gone.
  const std::shared_ptr<std::atomic<bool>>& closed_flag() const;

  // Throws CodeError SessionClosed once the session is closed.
  void register_command(std::shared_ptr<const commands::SlashCommand> command);
  std::optional<commands::ResolvedCommand> resolve_command(std::string_view input) const;
  std::vector<commands::CommandInfo> list_commands() const;
  // Whether the command registry is held now, asked without waiting: a
  // command may call the operations above only while nothing holds it.
  bool command_registry_held() const;

  // The host's guard when one is set, else none.
  std::shared_ptr<budget::BudgetGuard> host_budget_guard() const;
  // Sets the host's guard (none: the configured one again), then, still under
  // the close handle's mutation lock, `refresh` (the tools built with the old
  // one). Throws CodeError SessionClosed once the session is closed.
  void set_host_budget_guard(std::shared_ptr<budget::BudgetGuard> guard,
                             const std::function<void()>& refresh);

 private:
  friend LockedCommandRegistry command_registry(AgentSession& session);

  mutable std::mutex command_mu_;
  commands::CommandRegistry command_registry_;  // under command_mu_
  mutable std::mutex budget_mu_;
  std::shared_ptr<budget::BudgetGuard>
      budget_guard_;  // under budget_mu_; the host's, over the configured one
};

// A read-only view of a session.
class SessionView {
 public:
  explicit SessionView(const AgentSession& session) : session_(session) {}
  std::vector<llm::Message> history() const { return session_.history->copy(); }

 private:
  const AgentSession& session_;
};

}  // namespace nyx::agent_api
