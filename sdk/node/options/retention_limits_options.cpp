/*
 * Merges the given retention limits with a fallback set chosen by `unbounded`. With unbounded true
 * and maxRunsRetained 5, runs stop at 5 and the rest is unlimited.
 */
#include "sdk/node/options/retention_limits_options.hpp"

namespace nyx::node {

namespace {

std::optional<std::size_t> retention_limit_of(std::optional<std::uint32_t> given,
                                              std::optional<std::size_t> fallback) {
  // Tests presence, not value, so a given 0 is kept.
  if (given) return *given;
  return fallback;
}

}  // namespace

agent_api::RetentionLimits js_retention_limits_to_core(const JsRetentionLimits& limits) {
  const agent_api::RetentionLimits fallback = limits.unbounded.value_or(false)
                                                  ? agent_api::RetentionLimits{}
                                                  : agent_api::RetentionLimits::defaults();
  // Filled by position, so the order must match the members of RetentionLimits. The byte limit has
  // no JavaScript field and comes straight from the fallback.
  return {retention_limit_of(limits.max_runs_retained, fallback.max_runs_retained),
          retention_limit_of(limits.max_events_per_run, fallback.max_events_per_run),
          fallback.max_event_bytes_per_run,
          retention_limit_of(limits.max_trace_events, fallback.max_trace_events),
          retention_limit_of(limits.max_terminal_subagent_tasks, fallback.max_terminal_subagent_tasks)};
}

}  // namespace nyx::node
