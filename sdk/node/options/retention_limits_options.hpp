#pragma once

#include <cstdint>
#include <optional>

#include "core/agent_api/session_options.hpp"

namespace nyx::node {

// A `RetentionLimitsObject` as read from JavaScript.
struct JsRetentionLimits {
  std::optional<bool> unbounded;
  std::optional<std::uint32_t> max_runs_retained;
  std::optional<std::uint32_t> max_events_per_run;
  std::optional<std::uint32_t> max_trace_events;
  std::optional<std::uint32_t> max_terminal_subagent_tasks;
};

// Given limits as they are (0 included); absent ones unlimited when
// `unbounded`, the core defaults otherwise. The per-run byte limit follows
// `unbounded` alone.
agent_api::RetentionLimits js_retention_limits_to_core(const JsRetentionLimits& limits);

}  // namespace nyx::node
