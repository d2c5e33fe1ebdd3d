/*
 * Saves a live session by copying its shared state, building a record on top of the last saved
 * one, checking the whole snapshot and only then handing it to the store. A successful write feeds
 * the record back into the persistence state, where the next save picks it up as its base.
 * Explicit saves throw on failure, while auto-saves and checkpoint deletion log a warning and
 * carry on. A finished run's result has to be recorded before the save that should contain it,
 * since saving reads the shared history and reports.
 */
#include "core/persistence/session_persistence.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/time/clock.hpp"
#include "core/error/code_error.hpp"
#include "core/persistence/persisted_model_name.hpp"
#include "core/runs/in_memory_run_store.hpp"
#include "core/store/own_subagent_tasks.hpp"
#include "core/store/session_snapshot.hpp"

namespace nyx::persistence {

namespace {

constexpr std::string_view kLogTarget = "nyx_code_core::agent_api::session_persistence";

// Rounds down for times before 1970 too: -1 ms gives -(1000 / 1000) = -1 and -1500 ms gives -(2499
// / 1000) = -2, where plain division would give 0 and -1.
std::int64_t system_seconds() {
  const std::int64_t ms = time::now_millis();
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// A fresh record: what a session's first save starts from.
store::SessionData new_record(const std::string& session_id, std::int64_t now) {
  // The storage type, state, context usage and creation time set here are not touched by
  // build_session_data_snapshot, so later saves carry them over from the last record.
  store::SessionData data;
  data.id = session_id;
  data.config.storage_type = config::StorageBackend::File;
  data.state = store::SessionState::Active;
  data.context_usage = store::ContextUsage{0, 200000, 0, 0};
  data.created_at = now;
  return data;
}

}  // namespace

// Taking the input by value lets the coroutine own it across the wait below and move its parts
// out. The agent_config must not be null, as it is dereferenced at once.
boost::asio::awaitable<store::SessionData> build_session_data_snapshot(SessionDataSnapshotInput input) {
  const agent::AgentConfig& cfg = *input.agent_config;
  std::optional<permissions::ConfirmationPolicy> confirmation = cfg.confirmation_policy;
  // With a manager present, its current policy wins over the one in the configuration.
  if (cfg.confirmation_manager) confirmation = co_await cfg.confirmation_manager->policy();

  store::SessionData data = input.seed.last_saved ? std::move(*input.seed.last_saved)
                                                  : new_record(input.session_id, input.now_seconds);
  data.id = input.session_id;
  auto& c = data.config;
  c.workspace = input.workspace.string();
  c.system_prompt =
      cfg.prompt_slots.build_with_style(cfg.prompt_slots.style.value_or(prompts::AgentStyle::GeneralPurpose));
  // Clamps before narrowing: 5000000000 tokens is stored as 4294967295, where a bare cast would
  // wrap to 705032704.
  c.max_context_length = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(cfg.max_context_tokens, std::numeric_limits<std::uint32_t>::max()));
  c.auto_compact = cfg.auto_compact;
  c.auto_compact_threshold = cfg.auto_compact_threshold;
  c.queue_config = cfg.queue_config;
  c.confirmation_policy = std::move(confirmation);
  // Stores a copy of the policy itself; when none is set, the one in the last record is cleared.
  c.permission_policy = cfg.permission_policy
                            ? std::optional<permissions::PermissionPolicy>(*cfg.permission_policy)
                            : std::nullopt;
  c.enforce_active_skill_tool_restrictions = cfg.enforce_active_skill_tool_restrictions;
  c.max_parallel_tasks = cfg.max_parallel_tasks;
  c.auto_delegation = cfg.auto_delegation;
  c.planning_mode = cfg.planning_mode;
  c.goal_tracking = cfg.goal_tracking;
  data.messages = std::move(input.messages);
  data.total_usage = input.seed.total_usage;
  data.model_name = persisted_model_name(input.model_name);
  data.tool_names = store::SessionData::tool_names_from_definitions(cfg.tools);
  data.updated_at = input.now_seconds;
  // A name without "/" clears the provider and model left by the last record, so they do not
  // outlive a model change.
  data.llm_config = model_config_data(input.model_name);
  data.tasks = std::move(input.seed.tasks);
  data.tenant_id = std::move(input.tenant_id);
  data.principal = std::move(input.principal);
  data.agent_template_id = std::move(input.agent_template_id);
  data.correlation_id = std::move(input.correlation_id);
  co_return data;
}

// The coroutine reads members after its waits, so the context must stay alive until the save
// completes. A missing history, tracker or other optional source just leaves its part empty.
boost::asio::awaitable<void> SessionPersistenceContext::save() const {
  if (!session_store) co_return;
  // Each part is copied under its own short lock, none held across a wait.
  auto messages = history ? history->copy() : std::vector<llm::Message>{};
  auto reports =
      verification_reports ? verification_reports->copy() : std::vector<verification::VerificationReport>{};
  auto seed = persistence_state ? persistence_state->seed() : SessionPersistenceSeed{};
  // The values are matched to fields by position, and neighbouring ones share a type, so swapping
  // tenant_id and principal here would still compile and save them under the wrong names.
  SessionDataSnapshotInput input{std::move(seed),
                                 std::move(messages),
                                 session_id,
                                 workspace,
                                 agent_config,
                                 model_name,
                                 tenant_id,
                                 principal,
                                 agent_template_id,
                                 correlation_id,
                                 now_seconds ? now_seconds() : system_seconds()};
  store::SessionData data = co_await build_session_data_snapshot(std::move(input));
  auto traces = trace_sink ? trace_sink->events() : std::vector<trace::TraceEvent>{};
  auto runs = run_store ? co_await run_store->records() : std::vector<runs::RunRecord>{};
  // The tracker also holds tasks delegated under other parent sessions,
  // which no save of this one may carry.
  auto listed = subagent_tasks ? co_await subagent_tasks->list()
                               : std::vector<subagent_task_tracker::SubagentTaskSnapshot>{};
  auto tasks = store::own_subagent_tasks(session_id, std::move(listed));
  auto snapshot = store::SessionSnapshotV1::create(std::move(data), artifacts, std::move(traces),
                                                   std::move(runs), std::move(reports), std::move(tasks));
  // Runs before the store is touched, so a rejected snapshot leaves the stored session as it was.
  try {
    snapshot.validate_for_session(session_id);
  } catch (const Error& e) {
    throw error::CodeError::session(
        fmt::format("Refusing to save invalid session snapshot {}: {}", session_id, e.what()));
  }
  std::optional<std::string> failure;
  try {
    co_await session_store->save_snapshot(snapshot);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure)
    throw error::CodeError::session(fmt::format("Failed to save session {}: {}", session_id, *failure));
  // Reached only after the write succeeded; a failed save keeps the earlier record as the base for
  // the next try.
  if (persistence_state) persistence_state->record_saved(snapshot.session);
  if (log::enabled(log::Level::Debug)) {
    log::emit(log::Level::Debug, kLogTarget, fmt::format("Session {} saved", session_id), {});
  }
}

boost::asio::awaitable<void> SessionPersistenceContext::auto_save_if_enabled() const {
  if (!auto_save) co_return;
  std::optional<std::string> failure;
  try {
    co_await save();
  } catch (const error::CodeError& e) {
    failure = e.what();
  } catch (const std::exception& e) {
    // Wrapped so that the logged text has the same form as that of a CodeError, which the handler
    // above takes first.
    failure = error::CodeError::session(e.what()).what();
  }
  if (failure && log::enabled(log::Level::Warn)) {
    log::emit(log::Level::Warn, kLogTarget,
              fmt::format("Auto-save failed for session {}: {}", session_id, *failure), {});
  }
}

// Replaces the history but appends the reports, so passing the same result twice would leave the
// messages unchanged and hand the reports over again.
void SessionPersistenceContext::record_result(const agent::AgentResult& result) const {
  if (history) history->replace(result.messages);
  if (verification_reports) verification_reports->append(result.verification_reports);
}

// The run id is taken by value because the warning below still needs it after the wait.
boost::asio::awaitable<void> SessionPersistenceContext::clear_loop_checkpoint(std::string run_id) const {
  if (!session_store) co_return;
  std::optional<std::string> failure;
  try {
    co_await session_store->delete_loop_checkpoint(run_id);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure && log::enabled(log::Level::Warn)) {
    log::emit(log::Level::Warn, kLogTarget,
              fmt::format("Failed to delete loop checkpoint on run completion: {}", *failure),
              {{"run_id", run_id}, {"session_id", session_id}});
  }
}

}  // namespace nyx::persistence
