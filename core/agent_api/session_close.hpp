#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "async/cancellation_token.hpp"
#include "async/clock.hpp"
#include "async/mutex.hpp"
#include "async/task.hpp"
#include "core/agent_api/run_slots.hpp"
#include "core/agent_api/session_mcp_tool_ownership.hpp"
#include "core/agent_api/session_skill_ownership.hpp"
#include "core/error/code_error.hpp"

namespace nyx::runs {
class InMemoryRunStore;
}
namespace nyx::subagent_task_tracker {
class InMemorySubagentTaskTracker;
}
namespace nyx::permissions {
class ConfirmationProvider;
}
namespace nyx::hooks {
class HookExecutor;
}
namespace nyx::queue {
class SessionLaneQueue;
}
namespace nyx::mcp {
class McpManager;
}
namespace nyx::memory {
class AgentMemory;
}

namespace nyx::agent_api {

// How long close lets the lane queue drain; a stuck command delays a close
// by no more than this.
inline constexpr std::chrono::seconds kCloseDrainTimeout{5};

// What a session's close stops or detaches; every handle is shared with the
// session. Optional parts are null when the session has none.
struct SessionCloseParts {
  std::string session_id;
  std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
  async::CancellationToken cancel_token;
  std::shared_ptr<RunTokenSlot> run_cancel_token = std::make_shared<RunTokenSlot>();
  std::shared_ptr<CurrentRunSlot> current_run_id = std::make_shared<CurrentRunSlot>();
  std::shared_ptr<runs::InMemoryRunStore> run_store;
  std::shared_ptr<subagent_task_tracker::InMemorySubagentTaskTracker> task_tracker;
  std::shared_ptr<permissions::ConfirmationProvider> confirmation_provider;
  std::shared_ptr<hooks::HookExecutor> hook_executor;
  std::shared_ptr<queue::SessionLaneQueue> lane_queue;
  std::shared_ptr<mcp::McpManager> mcp_manager;
  std::shared_ptr<tools::ToolExecutor> tool_executor;
  std::shared_ptr<skills::SkillRegistry> skill_registry;
  // Its post-run memory extraction may still be storing when the run has returned.
  std::shared_ptr<memory::AgentMemory> memory;
  // What the drain wait sleeps on; tests put a manual clock here.
  std::shared_ptr<async::Clock> clock = async::Clock::real();
};

// The close state of one session: its closed flag, the locks that keep
// changes to a live session apart from its closing, and the tables of what
// the session installed into shared registries. Close ends the session for
// good; it never fails and writes nothing to the session store.
class SessionCloseHandle {
 public:
  explicit SessionCloseHandle(SessionCloseParts parts) : parts_(std::move(parts)) {}
  SessionCloseHandle(const SessionCloseHandle&) = delete;
  SessionCloseHandle& operator=(const SessionCloseHandle&) = delete;

  // Only the first call does anything; a later or concurrent one returns at
  // once, possibly before the first has finished. Keep the handle alive
  // (it is shared) until the close it started is awaited.
  async::Awaitable<void> close();
  bool is_closed() const { return parts_.closed->load(std::memory_order_acquire); }

  // Runs a synchronous mutation under the mutation lock unless the session
  // is closed, in which case it throws CodeError SessionClosed.
  template <class F>
  std::invoke_result_t<F> mutate_immediate(F&& mutation) {
    std::lock_guard lock(mutation_mu_);
    if (is_closed()) throw error::CodeError::session_closed(parts_.session_id);
    return std::forward<F>(mutation)();
  }

  const std::string& session_id() const { return parts_.session_id; }
  const std::shared_ptr<std::atomic<bool>>& closed_flag() const { return parts_.closed; }
  // Held across the waits of a live MCP addition or removal.
  async::Mutex& extension_lock() { return extension_mu_; }
  std::mutex& mcp_ownership_mutex() { return mcp_ownership_mu_; }
  SessionMcpToolOwnership& mcp_ownership() { return mcp_ownership_; }
  // The registry the session's live skills go into and are restored from.
  const std::shared_ptr<skills::SkillRegistry>& skill_registry() const { return parts_.skill_registry; }
  std::mutex& skill_ownership_mutex() { return skill_ownership_mu_; }
  SessionSkillOwnership& skill_ownership() { return skill_ownership_; }

 private:
  async::Awaitable<void> drain_lane_queue();
  async::Awaitable<void> settle_memory_extraction();
  async::Awaitable<void> detach_mcp_servers();

  const SessionCloseParts parts_;
  async::Mutex extension_mu_;
  std::mutex mutation_mu_;
  std::mutex mcp_ownership_mu_;
  SessionMcpToolOwnership mcp_ownership_;
  std::mutex skill_ownership_mu_;
  SessionSkillOwnership skill_ownership_;
};

// Runs `finalize`, the step that registers a session just built; when it
// throws CodeError the session is closed before the error goes on, so the
// caller never gets a half-registered session.
async::Awaitable<void> finalize_or_close(std::shared_ptr<SessionCloseHandle> session,
                                         std::function<void()> finalize);

}  // namespace nyx::agent_api
