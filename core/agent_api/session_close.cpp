/*
 * Ends a session once, in a fixed order: refuse further changes, cancel the work in flight, wait a
 * bounded time for what is still finishing, then take the session's tools and skills out of the
 * registries. Failures of the lane drain and of MCP server removal are logged and passed over, so
 * the later steps still run. Synchronous locks are held only in blocks without an await, while the
 * async locks may be kept across awaits. finalize_or_close uses the same close to undo a session
 * whose registration failed.
 */
#include "core/agent_api/session_close.hpp"

#include <fmt/format.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "async/timeout.hpp"
#include "base/log.hpp"
#include "core/hooks/hook_executor.hpp"
#include "core/mcp/manager.hpp"
#include "core/memory/agent_memory.hpp"
#include "core/permissions/confirmation_provider.hpp"
#include "core/queue/session_lane_queue.hpp"
#include "core/runs/in_memory_run_store.hpp"
#include "core/subagent_task_tracker/in_memory_subagent_task_tracker.hpp"

namespace nyx::agent_api {
namespace {
constexpr std::string_view kSessionCloseLogTarget = "nyx_code_core::agent_api::session_close";
}  // namespace

async::Awaitable<void> SessionCloseHandle::close() {
  {
    // The flag is flipped under the lock that mutate_immediate holds, so a mutation already
    // running finishes first and its result is seen by the cleanup below, while a later one finds
    // the session closed.
    std::lock_guard lock(mutation_mu_);
    if (parts_.closed->exchange(true, std::memory_order_acq_rel)) co_return;
  }
  const std::string& session_id = parts_.session_id;
  // The queue is shut down first but drained only later, after the token, the tasks and the
  // confirmations that a command might be waiting on have been cancelled.
  if (parts_.lane_queue) parts_.lane_queue->shutdown();
  parts_.cancel_token.cancel();

  bool run_in_flight = false;
  {
    // The token slot decides whether a run is in flight. The run id can outlast its run, so
    // relying on it alone would mark a finished run as cancelled.
    auto guard = co_await parts_.run_cancel_token->mu.lock();
    run_in_flight = parts_.run_cancel_token->token.has_value();
  }
  if (run_in_flight) {
    // Held across the awaits below because `run_id` refers into the slot. The guard of the token
    // slot is already released, so the two locks are not nested.
    auto guard = co_await parts_.current_run_id->mu.lock();
    if (const auto& run_id = parts_.current_run_id->run_id) {
      if (parts_.run_store) co_await parts_.run_store->mark_cancelled(*run_id);
      if (parts_.hook_executor) {
        co_await parts_.hook_executor->record_run_cancelled(*run_id, session_id, "cancelled by host");
      }
    }
  }

  if (parts_.task_tracker) {
    for (const auto& task : co_await parts_.task_tracker->list_for_parent(session_id)) {
      if (task.status == subagent_task_tracker::SubagentStatus::Running) {
        co_await parts_.task_tracker->cancel(task.task_id);
      }
    }
  }
  if (parts_.confirmation_provider) co_await parts_.confirmation_provider->cancel_all();
  if (parts_.lane_queue) co_await drain_lane_queue();
  if (parts_.memory) co_await settle_memory_extraction();

  // Kept until close returns. A live MCP addition or removal under way ends first, so the servers
  // collected next include what it added.
  auto extension = co_await extension_mu_.lock();
  co_await detach_mcp_servers();
  if (parts_.skill_registry) {
    std::lock_guard lock(skill_ownership_mu_);
    skill_ownership_.remove_all(*parts_.skill_registry);
  }
  NYX_LOG(Info, kSessionCloseLogTarget, "AgentSession closed", {"session_id", session_id});
}

async::Awaitable<void> SessionCloseHandle::drain_lane_queue() {
  std::optional<std::string> failure;
  // A timeout gives an empty result and a failed drain throws; both become one text for the
  // warning, and close goes on.
  try {
    auto drained = co_await async::with_timeout(parts_.clock, kCloseDrainTimeout, parts_.lane_queue->drain());
    if (!drained) {
      failure =
          fmt::format("Lane manager drain failed: Command timed out after {}s", kCloseDrainTimeout.count());
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    NYX_LOG(Warn, kSessionCloseLogTarget, "Session lane queue did not drain before close timeout",
            {"session_id", parts_.session_id}, {"error", *failure});
  }
}

// The cancelled token ends an extraction's model call at once; what it was
// storing finishes first, so nothing of the session writes after its close.
async::Awaitable<void> SessionCloseHandle::settle_memory_extraction() {
  auto settled =
      co_await async::with_timeout(parts_.clock, kCloseDrainTimeout, parts_.memory->llm_extraction_settled());
  if (!settled) {
    NYX_LOG(Warn, kSessionCloseLogTarget, "Memory extraction did not end before close timeout",
            {"session_id", parts_.session_id});
  }
}

async::Awaitable<void> SessionCloseHandle::detach_mcp_servers() {
  // Every server the session's manager knows or the session installed
  // tools for, each once.
  std::vector<std::string> names;
  // The set decides whether a name is new and the vector keeps the order of first sight. Names are
  // gathered before anything is removed, since removal changes the sources they come from.
  std::set<std::string> seen;
  auto collect = [&](std::string name) {
    if (seen.insert(name).second) names.push_back(std::move(name));
  };
  if (parts_.mcp_manager) {
    for (auto& config : co_await parts_.mcp_manager->all_configs()) collect(std::move(config.name));
    for (auto& name : co_await parts_.mcp_manager->list_connected()) collect(std::move(name));
  }
  {
    std::lock_guard lock(mcp_ownership_mu_);
    for (auto& name : mcp_ownership_.server_names()) collect(std::move(name));
  }
  for (const auto& name : names) {
    if (parts_.mcp_manager) {
      std::optional<std::string> failure;
      try {
        // A failed removal is only logged, so the session's tools for that server are still taken
        // out of the executor below. That step also runs when there is no manager.
        co_await parts_.mcp_manager->remove_server(name);
      } catch (const std::exception& e) {
        failure = e.what();
      }
      if (failure) {
        NYX_LOG(Warn, kSessionCloseLogTarget, "Failed to clean up session MCP transport during close",
                {"session_id", parts_.session_id}, {"server", name}, {"error", *failure});
      }
    }
    if (parts_.tool_executor) {
      // Taken anew for each name, so the lock is not held while a server is being removed.
      std::lock_guard lock(mcp_ownership_mu_);
      mcp_ownership_.remove(name, *parts_.tool_executor);
    }
  }
}

async::Awaitable<void> finalize_or_close(std::shared_ptr<SessionCloseHandle> session,
                                         std::function<void()> finalize) {
  // Closing awaits, which a catch block cannot.
  std::optional<error::CodeError> failure;
  try {
    finalize();
  } catch (const error::CodeError& e) {
    failure = e;
  }
  if (!failure) co_return;
  // The close is complete before the error goes on. The `session` parameter lives in the
  // coroutine's frame and keeps the handle alive until then.
  co_await session->close();
  throw *failure;
}

}  // namespace nyx::agent_api
