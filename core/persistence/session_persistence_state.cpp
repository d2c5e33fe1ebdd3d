/*
 * Folds each run's token usage into a session's running total, and reloads that total with the
 * task list from a stored record. Nothing here locks; SharedPersistenceState makes these calls
 * under its exclusive lock.
 */
#include "core/persistence/session_persistence_state.hpp"

#include "base/numeric/saturating.hpp"

namespace nyx::persistence {

void SessionPersistenceState::restore(store::SessionData data) {
  total_usage = data.total_usage;
  tasks = data.tasks;
  // Must stay last: the two lines above still read from data.
  last_saved = std::move(data);
}

namespace {
std::optional<std::uint64_t> add_cache_count(std::optional<std::uint64_t> total,
                                             std::optional<std::uint64_t> run) {
  if (total && run) return numeric::saturating_add(*total, *run);
  if (total) return total;
  // Also reached when both are unknown, so an unreported count stays nullopt and is not turned
  // into 0.
  return run;
}
}  // namespace

void SessionPersistenceState::add_usage(const llm::TokenUsage& usage) {
  total_usage.prompt_tokens = numeric::saturating_add(total_usage.prompt_tokens, usage.prompt_tokens);
  total_usage.completion_tokens =
      numeric::saturating_add(total_usage.completion_tokens, usage.completion_tokens);
  total_usage.total_tokens = numeric::saturating_add(total_usage.total_tokens, usage.total_tokens);
  total_usage.cache_read_tokens = add_cache_count(total_usage.cache_read_tokens, usage.cache_read_tokens);
  total_usage.cache_write_tokens = add_cache_count(total_usage.cache_write_tokens, usage.cache_write_tokens);
}

}  // namespace nyx::persistence
