/*
 * Reads the retention limits object, leaving absent fields unset. The difference matters to
 * js_retention_limits_to_core, where 0 is a limit of its own and an absent field takes a fallback.
 */
#include "sdk/node/options/retention_limits_js.hpp"

#include "sdk/node/arguments.hpp"

namespace nyx::node {

JsRetentionLimits read_retention_limits(const Napi::Value& v) {
  FieldReader r(read_object(v), "RetentionLimitsObject");
  JsRetentionLimits out;
  out.unbounded = r.optional("unbounded", read_bool);
  out.max_runs_retained = r.optional("maxRunsRetained", read_u32);
  out.max_events_per_run = r.optional("maxEventsPerRun", read_u32);
  out.max_trace_events = r.optional("maxTraceEvents", read_u32);
  out.max_terminal_subagent_tasks = r.optional("maxTerminalSubagentTasks", read_u32);
  return out;
}

}  // namespace nyx::node
