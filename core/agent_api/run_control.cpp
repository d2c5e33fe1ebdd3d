/*
 * Starts, finds and cancels a session's runs through two mutex-guarded slots, one for the cancel
 * token and one for the current run id, plus the run store. start_run records a run and then
 * publishes its id; the cancel calls go by these slots, so they act on whatever is current when
 * they are called. RunControlState and RunHandle own no run state themselves and share the
 * session's slots by pointer. No function here holds both slot mutexes at once.
 */
#include "core/agent_api/run_control.hpp"

#include <fmt/format.h>

#include <utility>

#include "base/log.hpp"
#include "core/agent_api/agent_session.hpp"
#include "core/hooks/hook_executor.hpp"
#include "core/host_env/host_env.hpp"
#include "core/runs/in_memory_run_store.hpp"

namespace nyx::agent_api {
namespace {
constexpr std::string_view kRunLifecycleLogTarget = "nyx_code_core::agent_api::run_lifecycle";
constexpr std::string_view kHostCancelReason = "cancelled by host";
// Draws of a taken run id before each later draw is numbered.
constexpr std::size_t kFreshRunIdDraws = 8;

// Returns a copy and unlocks on return, so callers cancel the token without holding the slot.
async::Awaitable<std::optional<async::CancellationToken>> token_of(RunTokenSlot& slot) {
  auto guard = co_await slot.mu.lock();
  co_return slot.token;
}
async::Awaitable<std::optional<std::string>> run_of(CurrentRunSlot& slot) {
  auto guard = co_await slot.mu.lock();
  co_return slot.run_id;
}
}  // namespace

RunControlState RunControlState::from_session(const AgentSession& session) {
  return {session.session_id,
          session.run_store,
          session.run_cancel_token,
          session.current_run_id,
          session.agent_config.host_env,
          session.hook_executor};
}

RunHandle RunControlState::handle(std::string run_id) const {
  return {std::move(run_id), session_id, run_store, run_cancel_token, current_run_id, hook_executor};
}

async::Awaitable<RunHandle> RunControlState::start_run(std::string prompt) const {
  std::optional<runs::RunSnapshot> created;
  // Draws until the store accepts an id. Draws 0 to 7 use the generator's id as it is; if it keeps
  // giving "5", draw 8 tries "run-5-8" and draw 9 "run-5-9".
  for (std::size_t draw = 0; !created; ++draw) {
    std::string run_id = fmt::format("run-{}", host_env->next_id());
    // A generator that keeps repeating still ends: numbered draws differ from
    // one another, and the store keeps only so many ids.
    if (draw >= kFreshRunIdDraws) run_id += fmt::format("-{}", draw);
    created = co_await run_store->create_run_with_id(std::move(run_id), session_id, prompt);
  }
  {
    // Published only after the store has the record, so current_run cannot see an id whose
    // snapshot does not exist yet.
    auto guard = co_await current_run_id->mu.lock();
    current_run_id->run_id = created->id;
  }
  co_return handle(created->id);
}

// Empty when no run is current or when the store no longer has the record of the current id.
async::Awaitable<std::optional<RunHandle>> RunControlState::current_run() const {
  auto id = co_await run_of(*current_run_id);
  if (!id) co_return std::nullopt;
  auto snapshot = co_await run_store->snapshot(*id);
  if (!snapshot) co_return std::nullopt;
  auto out = handle(snapshot->id);
  out.session_id = snapshot->session_id;
  co_return out;
}

async::Awaitable<bool> RunControlState::cancel() const {
  auto token = co_await token_of(*run_cancel_token);
  if (!token) {
    NYX_LOG(Debug, kRunLifecycleLogTarget, "No ongoing operation to cancel", {"session_id", session_id});
    co_return false;
  }
  token->cancel();
  {
    // The slot stays locked across the store write and the hook, so start_run cannot make another
    // run current until both have dealt with this id.
    auto guard = co_await current_run_id->mu.lock();
    if (const auto& id = current_run_id->run_id) {
      co_await run_store->mark_cancelled(*id);
      if (hook_executor)
        co_await hook_executor->record_run_cancelled(*id, session_id, std::string(kHostCancelReason));
    }
  }
  NYX_LOG(Info, kRunLifecycleLogTarget, "Cancelled ongoing operation", {"session_id", session_id});
  co_return true;
}

async::Awaitable<bool> RunControlState::cancel_run(std::string run_id) const {
  // The id is compared here and again in RunHandle::cancel, because the current run can change
  // while the snapshot is awaited.
  auto current = co_await current_run();
  if (!current || current->run_id != run_id) co_return false;
  co_return co_await current->cancel();
}

async::Awaitable<bool> RunHandle::cancel() const {
  auto current = co_await run_of(*current_run_id);
  // A handle may outlive its run; without this check an old one would cancel the run that followed
  // it.
  if (!current || *current != run_id) co_return false;
  auto token = co_await token_of(*run_cancel_token);
  // The id can still be in its slot after the token has gone, so a matching id alone does not
  // prove there is work to stop.
  if (!token) co_return false;
  token->cancel();
  co_await run_store->mark_cancelled(run_id);
  if (hook_executor)
    co_await hook_executor->record_run_cancelled(run_id, session_id, std::string(kHostCancelReason));
  co_return true;
}

}  // namespace nyx::agent_api
